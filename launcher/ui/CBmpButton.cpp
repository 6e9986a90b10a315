/*
 * Paints a button by choosing one picture id from the widget's state and fetching that picture
 * through a cache of one entry. The enter and leave handlers borrow the keyboard focus for the
 * hover look and hand it back afterwards. LoadBitmaps can be called again at run time to give the
 * same button another look.
 */
#include "launcher/ui/CBmpButton.h"

#include "launcher/ui/LauncherPictures.h"

#include <QApplication>
#include <QPainter>

CBmpButton::CBmpButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
}

void CBmpButton::LoadBitmaps(int normal, int pressed, int focused, int disabled) {
    // An unchanged set returns early, keeping the cached picture and avoiding a repaint.
    if (normal == m_normal && pressed == m_pressed && focused == m_focused &&
        disabled == m_disabled)
        return;
    m_normal = normal;
    m_pressed = pressed;
    m_focused = focused;
    m_disabled = disabled;
    const QString label = LauncherPictures::bitmapLabel(normal);
    setAccessibleName(label.isEmpty() ? text() : label);
    m_cachedId = -1;
    update();
}

int CBmpButton::shownBitmap() const {
    int id = m_normal;
    if (!isEnabled())
        id = m_disabled;
    else if (isDown())
        id = m_pressed;
    else if (hasFocus())
        id = m_focused;
    // Disabled wins over pressed, and pressed over focused; an id of 0 falls back to the normal
    // picture.
    return id != 0 ? id : m_normal;
}

QSize CBmpButton::sizeHint() const {
    return QSize(80, 24);
}

const QPixmap& CBmpButton::pictureOf(int id) {
    // The picture is made for one size, so a change of either id or size fetches it again.
    if (id != m_cachedId || m_cached.size() != size()) {
        m_cached = LauncherPictures::bitmap(id, size());
        m_cachedId = id;
    }
    return m_cached;
}

void CBmpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, pictureOf(shownBitmap()));
}

void CBmpButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // A repeated enter would otherwise record this button as the earlier focus holder and lose the
    // real one.
    if (m_mouseInside)
        return;
    m_mouseInside = true;
    if (!isEnabled())
        return;
    QWidget* focused = QApplication::focusWidget();
    // Null when the button already had the focus, so leaving it has no earlier widget to return
    // to.
    m_focusBefore = focused != this ? focused : nullptr;
    setFocus(Qt::MouseFocusReason);
}

void CBmpButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_mouseInside = false;
    // If the focus has moved elsewhere meanwhile, it is left there.
    if (!hasFocus())
        return;
    // The hover took the focus only for the look; typing goes on where it was.
    if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
        m_focusBefore->setFocus(Qt::MouseFocusReason);
    else
        window()->setFocus(Qt::MouseFocusReason);
    m_focusBefore = nullptr;
}

void CBmpButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    m_cachedId = -1;
}

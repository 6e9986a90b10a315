/*
 * Implements a line edit that paints its own frame and hands out its text through a one-shot
 * permission. GetWindowText uses that permission up, and the accessible object registered here
 * answers value requests through the same method, while input method queries get empty text and
 * zero positions. For the look, a mouse move starts a short polling timer that maintains the hot
 * flag, and painting lets QLineEdit draw first and then lays the frame over it with colours cached
 * from the palette.
 */
#include "launcher/ui/CSkinEdit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kHoverPollMs = 10;
// Room around the text for the frames: the left double bar reaches 7 pixels out, the right
// bar 4; the rectangles and the rounded outline fill what is left of the edge.
constexpr int kLeftRoom = 9;
constexpr int kRightRoom = 5;
constexpr int kVerticalRoom = 2;
const QColor kOutline(150, 150, 150);

// What assistive technology sees of a CSkinEdit: an editable text field with its name, and
// no text (no value, no text interface) unless the wizard's one-shot read is pending.
class CSkinEditAccessible : public QAccessibleWidget {
public:
    explicit CSkinEditAccessible(CSkinEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {}

    // The value goes through GetWindowText, so it is empty unless a read has been permitted, and a
    // permitted read here uses the permission up.
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return edit()->GetWindowText();
        return QAccessibleWidget::text(type);
    }
    // Refusing both text interfaces matters besides the empty value, because they would offer
    // character counts, cursor positions and selections.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface || type == QAccessible::EditableTextInterface)
            return nullptr;
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.passwordEdit = true; // tells readers not to speak what is typed
        return s;
    }

private:
    CSkinEdit* edit() const { return static_cast<CSkinEdit*>(widget()); }
};

// Null for other objects lets Qt go on to its other factories. Qt takes ownership of the returned
// interface.
QAccessibleInterface* skinEditAccessible(const QString&, QObject* object) {
    if (auto* edit = qobject_cast<CSkinEdit*>(object))
        return new CSkinEditAccessible(edit);
    return nullptr;
}

// The static local makes the installation happen once per process, however many edits are created.
void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(skinEditAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

CSkinEdit::CSkinEdit(QWidget* parent) : QLineEdit(parent) {
    installAccessibleFactory();
    setFrame(false);
    // Without tracking, moves arrive only while a button is held, and the hover timer would not
    // start on a plain pass of the mouse.
    setMouseTracking(true);
    setTextMargins(kLeftRoom, kVerticalRoom, kRightRoom, kVerticalRoom);
    // Nothing of the text leaves through the clipboard or drag and drop either.
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_hoverTimer.setInterval(kHoverPollMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CSkinEdit::checkHover);
    readSystemColours();
}

// After one AllowTextRead, the first call returns the text and the second an empty string. A
// refused read looks the same as an empty edit, so the caller must grant permission before each
// read.
QString CSkinEdit::GetWindowText() {
    if (!m_textReadAllowed)
        return QString();
    m_textReadAllowed = false;
    return text();
}

QVariant CSkinEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Input methods may ask for the text around the cursor; they get none.
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    // A real cursor position would hint at the length of the text; zero also agrees with the empty
    // text reported above.
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImAbsolutePosition:
        return 0;
    default:
        return QLineEdit::inputMethodQuery(query);
    }
}

void CSkinEdit::SetDrawLeftBars(bool on) {
    if (m_drawLeftBars == on)
        return;
    m_drawLeftBars = on;
    update();
}

void CSkinEdit::SetDrawRightBar(bool on) {
    if (m_drawRightBar == on)
        return;
    m_drawRightBar = on;
    update();
}

void CSkinEdit::SetDrawRaisedFrame(bool on) {
    if (m_drawRaisedFrame == on)
        return;
    m_drawRaisedFrame = on;
    update();
}

void CSkinEdit::readSystemColours() {
    const QPalette& p = palette();
    m_highlight = p.color(QPalette::Light);
    m_shadow = p.color(QPalette::Mid);
    m_darkShadow = p.color(QPalette::Shadow);
    m_face = p.color(QPalette::Button);
}

// The colours are cached, so a new palette or style would leave the frame in the old ones if they
// were not read again here.
void CSkinEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        readSystemColours();
    QLineEdit::changeEvent(event);
}

void CSkinEdit::mouseMoveEvent(QMouseEvent* event) {
    // Starting a running timer resets its interval, so steady movement could keep postponing the
    // check.
    if (!m_hoverTimer.isActive())
        m_hoverTimer.start();
    QLineEdit::mouseMoveEvent(event);
}

void CSkinEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_leftButtonDown = true;
    QLineEdit::mousePressEvent(event);
}

void CSkinEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_leftButtonDown = false;
    QLineEdit::mouseReleaseEvent(event);
}

// Polls the pointer position instead of waiting for a leave event. The tick that finds the pointer
// outside stops the timer but still goes on to clear m_hot. If the edit is disabled under the
// pointer, it loses the hot look while the timer keeps running, so enabling it again brings the
// look back.
void CSkinEdit::checkHover() {
    const bool inside = rect().contains(mapFromGlobal(QCursor::pos()));
    if (!inside)
        m_hoverTimer.stop();
    const bool hot = inside && isEnabled();
    if (hot != m_hot) {
        m_hot = hot;
        update();
    }
}

void CSkinEdit::paintEvent(QPaintEvent* event) {
    // QLineEdit paints its background and text first; drawn earlier, the frame would be covered.
    QLineEdit::paintEvent(event);
    drawFrame(m_hot);
}

void CSkinEdit::drawFrame(bool hot) {
    QPainter painter(this);
    const QColor black(Qt::black);
    const bool raised = m_drawRaisedFrame;
    // With the raised frame switched off, the lines that use this helper turn black; the rounded
    // outline keeps its grey.
    const auto colour = [&](const QColor& c) { return raised ? c : black; };

    // The text area, and the frames growing outwards from it.
    const QRect text = rect().adjusted(kLeftRoom, kVerticalRoom, -kRightRoom, -kVerticalRoom);
    // In an edit 100 wide the text area spans x 9 to 94. This first frame has its left side at 8,
    // and the rectangles that follow step outwards to 7, 6, 5 and 4. Vertically there are only 2
    // pixels of room, so the outer ones fall outside the widget and are clipped.
    QRect r = text.adjusted(-1, -1, 0, 0);
    painter.setPen(colour(m_shadow));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(colour(m_highlight));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    for (int i = 0; i < 3; ++i) {
        r.adjust(-1, -1, 1, 1);
        painter.setPen(colour(i == 0 && !isEnabled() ? m_highlight : m_face));
        painter.drawRect(r);
    }
    r.adjust(-1, -1, 1, 1);
    painter.setPen(colour(m_face));
    painter.drawRect(r);

    if (m_drawLeftBars) {
        // With the text at x 9, the bars cover 5 and 6, then 2 and 3. They come after the
        // rectangles, which would otherwise paint over the inner bar.
        for (int offset : {4, 7}) {
            const int x = text.left() - offset;
            painter.fillRect(QRect(x, text.top(), 1, text.height()), colour(m_highlight));
            painter.fillRect(QRect(x + 1, text.top(), 1, text.height()), colour(m_shadow));
        }
    }
    if (m_drawRightBar) {
        const int x = text.right() + 2;
        painter.fillRect(QRect(x, text.top(), 1, text.height()), colour(m_shadow));
        painter.fillRect(QRect(x + 1, text.top(), 1, text.height()), colour(m_highlight));
    }
    if (hot && isEnabled()) {
        // Its left side is at x 7, on top of the innermost rectangle, so it has to be drawn later
        // than that one.
        const QRect sunken = text.adjusted(-2, -2, 1, 1);
        painter.setPen(colour(m_shadow));
        painter.drawLine(sunken.topLeft(), sunken.topRight());
        painter.drawLine(sunken.topLeft(), sunken.bottomLeft());
        painter.setPen(colour(m_highlight));
        painter.drawLine(sunken.bottomLeft(), sunken.bottomRight());
        painter.drawLine(sunken.topRight(), sunken.bottomRight());
    }

    // Smoothing is turned on only for the rounded corners. The half-pixel inset below centres the
    // one-pixel pen on whole pixels; without it the straight sides would blur over two.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kOutline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

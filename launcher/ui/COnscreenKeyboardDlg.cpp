/*
 * Draws a clickable keyboard and turns clicks on it into input for one of two edits. A mouse press
 * is matched against the key places computed for the current window size, which gives a layout
 * index; PressKey then asks the modifier state whether the key inserts a character into the edit,
 * sends key strokes to the focused widget, or both. Painting uses the same places and modifier
 * state, and records the state it drew so that a timer can request a repaint when it changes.
 * Without edits from SetTargets no character can be inserted.
 */
#include "launcher/ui/COnscreenKeyboardDlg.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace {

const QColor kKeyFace(255, 215, 0);

// Function keys are mapped by their distance from the first one, which relies on both sets of
// codes being consecutive: kKeyF1 + 4 becomes Qt::Key_F5.
Qt::Key qtKey(std::uint8_t code) {
    switch (code) {
    case kKeyTab:
        return Qt::Key_Tab;
    case kKeyCapsLock:
        return Qt::Key_CapsLock;
    case kKeyShift:
        return Qt::Key_Shift;
    case kKeyCtrl:
        return Qt::Key_Control;
    case kKeyBackspace:
        return Qt::Key_Backspace;
    case kKeyEnter:
        return Qt::Key_Return;
    case kKeyAlt:
        return Qt::Key_Alt;
    case kKeyWindows:
        return Qt::Key_Meta;
    case kKeyLeft:
        return Qt::Key_Left;
    case kKeyRight:
        return Qt::Key_Right;
    case kKeyUp:
        return Qt::Key_Up;
    case kKeyDown:
        return Qt::Key_Down;
    case kKeyPageUp:
        return Qt::Key_PageUp;
    case kKeyPageDown:
        return Qt::Key_PageDown;
    case kKeyHome:
        return Qt::Key_Home;
    case kKeyEnd:
        return Qt::Key_End;
    case kKeyInsert:
        return Qt::Key_Insert;
    case kKeyDelete:
        return Qt::Key_Delete;
    default:
        if (code >= kKeyF1 && code <= kKeyF16)
            return static_cast<Qt::Key>(Qt::Key_F1 + (code - kKeyF1));
        // Exit, network and unknown codes go out as they are.
        return static_cast<Qt::Key>(code);
    }
}

// Draws two nested one-pixel rings. The lines of a ring share their corner pixels and the dark
// ones come last, so the top right and bottom left corners end up dark.
void drawBorder(QPainter& p, QRect r, const QColor& outerLight, const QColor& outerDark,
                const QColor& innerLight, const QColor& innerDark) {
    const auto edge = [&p](const QRect& q, const QColor& light, const QColor& dark) {
        p.setPen(light);
        p.drawLine(q.topLeft(), q.topRight());
        p.drawLine(q.topLeft(), q.bottomLeft());
        p.setPen(dark);
        p.drawLine(q.bottomLeft(), q.bottomRight());
        p.drawLine(q.topRight(), q.bottomRight());
    };
    edge(r, outerLight, outerDark);
    edge(r.adjusted(1, 1, -1, -1), innerLight, innerDark);
}

// The shaft takes two thirds of the width and the head a sixth, but at least 2. In a rectangle 30
// wide, a right arrow runs from 10 left of the centre to 10 right of it, and its head strokes go 5
// back and 5 up or down. Vertical shafts are also limited to the height less 4.
void drawArrow(QPainter& p, const QRect& r, std::uint8_t code) {
    const QPoint c = r.center();
    const int shaft = r.width() * 2 / 3;
    const int head = std::max(r.width() / 6, 2);
    const bool horizontal = code == kKeyLeft || code == kKeyRight;
    const int half = (horizontal ? shaft : std::min(shaft, r.height() - 4)) / 2;
    QPoint from, to;
    if (horizontal) {
        from = {c.x() - half, c.y()};
        to = {c.x() + half, c.y()};
    } else {
        from = {c.x(), c.y() + half};
        to = {c.x(), c.y() - half};
    }
    // The ends were set for right and up, so the opposite directions just swap them; the head
    // below finds its side by comparing the two ends.
    if (code == kKeyLeft || code == kKeyDown)
        std::swap(from, to);
    p.drawLine(from, to);
    if (horizontal) {
        const int back = to.x() > from.x() ? -head : head;
        p.drawLine(to, {to.x() + back, to.y() - head});
        p.drawLine(to, {to.x() + back, to.y() + head});
    } else {
        const int back = to.y() > from.y() ? -head : head;
        p.drawLine(to, {to.x() - head, to.y() + back});
        p.drawLine(to, {to.x() + head, to.y() + back});
    }
}

} // namespace

COnscreenKeyboardDlg::COnscreenKeyboardDlg(QWidget* wizard)
    : QDialog(wizard, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_layout(buildKeyboardLayout()), m_capsLockOn([] { return false; }) {
    setObjectName("onscreenKeyboard");
    setWindowTitle(QString::fromUtf8("软键盘窗口"));
    setAccessibleName(QString::fromUtf8("软键盘窗口"));
    // A click must leave the focus in the wizard's edit.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(400, 150);
    // Qt holds back the resize event of a hidden window until it is shown, so the places are
    // computed here to be usable before that.
    m_places = placeKeys(m_layout, width(), height());
    m_modifierTimer.setInterval(kModifierPollMs);
    connect(&m_modifierTimer, &QTimer::timeout, this, &COnscreenKeyboardDlg::checkModifiers);
}

// The edits are held through QPointer and not owned: one that has been destroyed reads as null.
void COnscreenKeyboardDlg::SetTargets(QLineEdit* userEdit, QLineEdit* passwordEdit,
                                      std::function<bool()> userEditFocused) {
    m_userEdit = userEdit;
    m_passwordEdit = passwordEdit;
    m_userEditFocused = std::move(userEditFocused);
}

// The function must be callable. PressKey and modifierState call it without a check, and an empty
// std::function throws.
void COnscreenKeyboardDlg::SetCapsLockSource(std::function<bool()> capsLockOn) {
    m_capsLockOn = std::move(capsLockOn);
}

// Without a flag function the password edit is chosen. The result can be null, so callers check
// it.
QLineEdit* COnscreenKeyboardDlg::target() const {
    const bool user = m_userEditFocused && m_userEditFocused();
    return user ? m_userEdit.data() : m_passwordEdit.data();
}

void COnscreenKeyboardDlg::focusTarget() {
    if (QLineEdit* edit = target()) {
        // A widget receives the keyboard focus only in an active window, so the edit's window is
        // activated first.
        if (QWidget* window = edit->window(); window && !window->isActiveWindow())
            window->activateWindow();
        edit->setFocus(Qt::OtherFocusReason);
    }
}

void COnscreenKeyboardDlg::ShowKeyboard() {
    m_showing = true;
    // The modifier check only matters for a keyboard on screen; hidden, it wakes nobody.
    m_modifierTimer.start();
    show();
    raise();
    focusTarget();
    m_drawnState = -1;
    update();
}

void COnscreenKeyboardDlg::HideKeyboard() {
    m_showing = false;
    m_modifierTimer.stop();
    hide();
    if (QWidget* wizard = parentWidget())
        wizard->setFocus(Qt::OtherFocusReason);
}

// The index is a position in the whole layout, row separators included. Separators and indexes out
// of range do nothing, which lets mousePressEvent pass on the result of keyAt unchecked.
void COnscreenKeyboardDlg::PressKey(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_layout.size())
        return;
    const KeyboardKey& key = m_layout[static_cast<std::size_t>(index)];
    if (key.IsRowSeparator())
        return;
    // This comes before the strokes because sendStroke delivers them to whichever widget has the
    // focus.
    focusTarget();
    const KeyboardModifiers::Action action = m_modifiers.Press(key, m_capsLockOn());
    if (action.insert != 0) {
        if (QLineEdit* edit = target())
            edit->insert(QString(QChar::fromLatin1(action.insert)));
    }
    for (const KeyboardModifiers::Stroke& stroke : action.strokes)
        sendStroke(stroke);
    // Shows a changed modifier at once instead of at the next timer tick, up to 250 ms later.
    checkModifiers();
}

// The Shift and Ctrl flags are read from m_modifiers as Press left it, so this must run after
// Press. With no focused widget the target edit gets the stroke; with neither, it is dropped.
void COnscreenKeyboardDlg::sendStroke(const KeyboardModifiers::Stroke& stroke) {
    QWidget* receiver = QApplication::focusWidget();
    if (!receiver)
        receiver = target();
    if (!receiver)
        return;
    Qt::KeyboardModifiers modifiers;
    if (m_modifiers.ShiftDown())
        modifiers |= Qt::ShiftModifier;
    if (m_modifiers.CtrlDown())
        modifiers |= Qt::ControlModifier;
    QKeyEvent event(stroke.press ? QEvent::KeyPress : QEvent::KeyRelease, qtKey(stroke.code),
                    modifiers);
    QApplication::sendEvent(receiver, &event);
}

int COnscreenKeyboardDlg::modifierState() const {
    return m_modifiers.State(m_capsLockOn());
}

// m_drawnState stays as it is here: paintEvent sets it once the new state is drawn, and until then
// repeated update() calls merge into one repaint.
void COnscreenKeyboardDlg::checkModifiers() {
    if (modifierState() != m_drawnState)
        update();
}

void COnscreenKeyboardDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    PressKey(keyAt(m_places, at.x(), at.y()));
    event->accept();
}

// Qt reports the second press of a fast pair as a double click, so without this a letter clicked
// twice quickly would be typed once.
void COnscreenKeyboardDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void COnscreenKeyboardDlg::keyPressEvent(QKeyEvent* event) {
    // A key typed while the keyboard has the focus belongs to the edit.
    focusTarget();
    if (QLineEdit* edit = target()) {
        // QDialog's own handler is not called, so Escape goes to the edit and does not close the
        // keyboard.
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
        QApplication::sendEvent(edit, &copy);
    }
}

void COnscreenKeyboardDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Hit testing and painting both read m_places, so a click lands on the key drawn there only if
    // the places follow the size.
    m_places = placeKeys(m_layout, width(), height());
    update();
}

void COnscreenKeyboardDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    for (const KeyPlace& place : m_places)
        drawKey(painter, place);
    m_drawnState = modifierState();
}

void COnscreenKeyboardDlg::drawKey(QPainter& painter, const KeyPlace& place) {
    const KeyboardKey& key = m_layout[static_cast<std::size_t>(place.key)];
    const QRect r = QRect(place.left, place.top, place.width, place.height).adjusted(1, 1, -1, -1);
    painter.fillRect(r, kKeyFace);

    const int state = modifierState();
    bool pressed = false;
    // For a special key, shifted holds a key code, not a character. Only Caps Lock, Shift and Ctrl
    // can look held down.
    if (key.IsSpecial()) {
        pressed = (key.shifted == kKeyCapsLock && (state & kModCaps)) ||
                  (key.shifted == kKeyShift && (state & kModShift)) ||
                  (key.shifted == kKeyCtrl && (state & kModCtrl));
    }
    const QPalette& pal = palette();
    const QColor light = pal.color(QPalette::Light);
    const QColor shadow = pal.color(QPalette::Mid);
    const QColor dark = pal.color(QPalette::Shadow);
    const QRect border = r.adjusted(0, 0, -1, -1);
    if (pressed)
        drawBorder(painter, border, light, shadow, shadow, dark);
    else
        drawBorder(painter, border, shadow, dark, light, shadow);

    painter.setPen(Qt::black);
    const QRect text = r.adjusted(3, 1, -3, -1);
    if (key.IsSpecial()) {
        if (isArrowCode(key.shifted))
            drawArrow(painter, text, key.shifted);
        else
            painter.drawText(text, Qt::AlignCenter,
                             QString::fromUtf8(keyLabel(key.shifted).c_str()));
    } else if (key.IsLetter()) {
        painter.drawText(text, Qt::AlignCenter, QString(QChar::fromLatin1(key.shifted)));
    } else {
        // The shifted sign at the top left, the plain one at the bottom right.
        const QFontMetrics metrics(painter.font());
        // Each sign gets a box two M widths wide and one line high, so the boxes grow with the
        // system font.
        const int m = metrics.horizontalAdvance(QLatin1Char('M'));
        painter.drawText(QRect(text.left(), text.top(), m * 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, QString(QChar::fromLatin1(key.shifted)));
        painter.drawText(
            QRect(text.right() - m * 2, text.bottom() - metrics.height(), m * 2, metrics.height()),
            Qt::AlignRight | Qt::AlignBottom, QString(QChar::fromLatin1(key.normal)));
    }
}

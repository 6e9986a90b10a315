#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

#include "launcher/ui/KeyboardLayout.h"

class QLineEdit;

// The soft keyboard of the wizard's login step. It never takes the focus: a click types its
// character into the wizard's user-name or password edit (whichever had the focus last), and
// special keys go to the focused widget as key presses.
class COnscreenKeyboardDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kModifierPollMs = 250; // timer 101

    explicit COnscreenKeyboardDlg(QWidget* wizard = nullptr);

    // The two edits and the wizard's flag telling which one had the focus last.
    void SetTargets(QLineEdit* userEdit, QLineEdit* passwordEdit,
                    std::function<bool()> userEditFocused);
    // The real Caps Lock state (the default says off).
    void SetCapsLockSource(std::function<bool()> capsLockOn);

    void ShowKeyboard();
    void HideKeyboard();
    bool IsShowing() const { return m_showing; }

    // Presses the key with this layout index, as a click on it does.
    void PressKey(int index);
    const std::vector<KeyboardKey>& Layout() const { return m_layout; }
    const std::vector<KeyPlace>& Places() const { return m_places; }
    const KeyboardModifiers& Modifiers() const { return m_modifiers; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* target() const;
    void focusTarget();
    void sendStroke(const KeyboardModifiers::Stroke& stroke);
    void checkModifiers();
    int modifierState() const;
    void drawKey(class QPainter& painter, const KeyPlace& place);

    std::vector<KeyboardKey> m_layout;
    std::vector<KeyPlace> m_places;
    KeyboardModifiers m_modifiers;
    QPointer<QLineEdit> m_userEdit;
    QPointer<QLineEdit> m_passwordEdit;
    std::function<bool()> m_userEditFocused;
    std::function<bool()> m_capsLockOn;
    QTimer m_modifierTimer;
    int m_drawnState = -1;
    bool m_showing = false;
};

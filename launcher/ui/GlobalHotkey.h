#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>

// Ctrl + the keypad's asterisk, caught wherever the focus is: a key grab on the X11 root
// window. Without X11 (or when another program holds the grab) registration fails.
class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit GlobalHotkey(QObject* parent = nullptr);
    ~GlobalHotkey() override;

    // True when the key combination is now ours; `pressed` runs on every press.
    bool registerHotkey(std::function<void()> pressed);
    void unregisterHotkey();
    bool isRegistered() const { return m_keycode != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_pressed;
    unsigned m_keycode = 0;
    unsigned m_root = 0;
};

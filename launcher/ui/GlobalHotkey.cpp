/*
 * Grabs Ctrl plus one key on the X11 root window and runs a callback when that key is pressed.
 * Registration looks up the keycode, takes a grab for each lock-key combination, and then installs
 * the object as a native event filter that matches presses against the stored keycode and root. A
 * non-zero m_keycode marks the registered state, so it is set only after every grab has succeeded
 * and is cleared on release.
 */
#include "launcher/ui/GlobalHotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t keypadMultiply = 0xffaa; // XK_KP_Multiply
// Caps Lock and Num Lock change the modifier state but not the key the player means, so the
// grab is taken under each of their combinations.
constexpr uint16_t lockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                  XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* x11Connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The mapping is a flat array with perCode keysyms for each keycode, so with 7 per code, index 385
// belongs to code 55, or keycode 63 when min_keycode is 8. A match in any column counts. Returns 0
// on failure, which is unambiguous because X11 keycodes start at 8.
xcb_keycode_t keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int code = 0; code < count && found == 0; ++code)
        for (int column = 0; column < perCode; ++column)
            if (keysyms[code * perCode + column] == keysym) {
                found = static_cast<xcb_keycode_t>(first + code);
                break;
            }
    // The reply is the caller's to free, and keysyms points into it, so this must come after the
    // search.
    std::free(mapping);
    return found;
}

} // namespace

GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent) {}

GlobalHotkey::~GlobalHotkey() {
    unregisterHotkey();
}

bool GlobalHotkey::registerHotkey(std::function<void()> pressed) {
    // An earlier registration is dropped first, so a failure below leaves no hotkey at all rather
    // than the old one.
    unregisterHotkey();
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return false;
    const xcb_keycode_t keycode = keycodeOf(connection, keypadMultiply);
    if (keycode == 0)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    bool grabbed = true;
    // The checked request waits for the server's answer, so a combination that another client
    // already holds shows up here as an error.
    for (uint16_t locks : lockMasks) {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 1, root, XCB_MOD_MASK_CONTROL | locks,
                                             keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            grabbed = false;
        }
    }
    // All or nothing: one refused combination gives back the rest, since a hotkey that depended on
    // the Num Lock state would be confusing.
    if (!grabbed) {
        for (uint16_t locks : lockMasks)
            xcb_ungrab_key(connection, keycode, root, XCB_MOD_MASK_CONTROL | locks);
        xcb_flush(connection);
        return false;
    }
    m_keycode = keycode;
    m_root = root;
    m_pressed = std::move(pressed);
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

void GlobalHotkey::unregisterHotkey() {
    if (m_keycode == 0)
        return;
    // Without a connection the ungrab is skipped, but the members are still reset below.
    if (xcb_connection_t* connection = x11Connection()) {
        for (uint16_t locks : lockMasks)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(m_keycode), m_root,
                           XCB_MOD_MASK_CONTROL | locks);
        xcb_flush(connection);
    }
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    m_keycode = 0;
    m_pressed = nullptr;
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (m_keycode == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only flags an event sent by a client; the type is in the remaining bits.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Only the Ctrl bit is tested, so the lock bits in the state do not prevent a match.
    if (press->detail != m_keycode || !(press->state & XCB_MOD_MASK_CONTROL) ||
        press->event != m_root)
        return false;
    if (m_pressed)
        m_pressed();
    // Returning true keeps Qt from handling the key press as well.
    return true;
}

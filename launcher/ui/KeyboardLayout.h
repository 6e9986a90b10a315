#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The on-screen keyboard without its window: the keys, where they sit, which character a key
// types, and the Shift and Ctrl that the keyboard holds down between presses.

// Codes of the special keys (a key whose normal character is 0).
enum KeyboardCode : std::uint8_t {
    kKeyTab = 2,
    kKeyCapsLock = 3,
    kKeyShift = 4,
    kKeyCtrl = 5,
    kKeyBackspace = 6,
    kKeyEnter = 7,
    kKeyAlt = 8,
    kKeyWindows = 9,
    kKeyLeft = 10,
    kKeyRight = 11,
    kKeyUp = 12,
    kKeyDown = 13,
    kKeyExit = 14,
    kKeyPageUp = 15,
    kKeyPageDown = 16,
    kKeyHome = 17,
    kKeyEnd = 18,
    kKeyInsert = 19,
    kKeyDelete = 20,
    kKeyNetwork = 21,
    kKeyF1 = 112, // up to F16 = 127
    kKeyF16 = 127,
};

struct KeyboardKey {
    std::uint8_t normal = 0;  // the character; 0 for a special key
    std::uint8_t shifted = 0; // the shifted character, or the special code
    int width = 0;            // tenths of a width unit; negative: stretches to the right edge

    bool IsRowSeparator() const { return normal == 0 && shifted == 0; }
    bool IsSpecial() const { return normal == 0 && shifted != 0; }
    bool IsLetter() const { return normal >= 'a' && normal <= 'z'; }
};

// The four rows, each preceded by a row separator.
std::vector<KeyboardKey> buildKeyboardLayout();

// The label of a special key ("制表", "F3", ...); empty for the four arrows, which are drawn.
std::string keyLabel(std::uint8_t code);
bool isArrowCode(std::uint8_t code);

struct KeyPlace {
    int key = -1; // index into the layout
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The keys' rectangles in a client area of the given size: the width unit is the client
// width divided by a tenth of the widest of the first three rows.
std::vector<KeyPlace> placeKeys(const std::vector<KeyboardKey>& layout, int clientWidth,
                                int clientHeight);
// The index of the key under a point, or -1 (a gap, or outside every key).
int keyAt(const std::vector<KeyPlace>& places, int x, int y);

// The character a key types: shifted when exactly one of Caps Lock and Shift is on, for
// every character key (digits and signs too).
char characterFor(const KeyboardKey& key, bool capsOn, bool shiftDown);

// Modifier bits as the drawing compares them.
enum : int { kModCaps = 1, kModShift = 2, kModCtrl = 4 };

// The Shift and Ctrl the keyboard holds down: pressed once, they stay down until the next
// character key, which releases them after typing.
class KeyboardModifiers {
public:
    struct Stroke {
        std::uint8_t code = 0; // a special code
        bool press = true;
        bool operator==(const Stroke&) const = default;
    };
    struct Action {
        char insert = 0; // a character for the target edit, or 0
        std::vector<Stroke> strokes;
    };

    // What pressing the key does. Caps Lock toggles the keyboard's own Caps Lock, which is
    // combined with the real one.
    Action Press(const KeyboardKey& key, bool realCapsOn);

    bool ShiftDown() const { return m_shiftDown; }
    bool CtrlDown() const { return m_ctrlDown; }
    bool CapsOn(bool realCapsOn) const { return realCapsOn != m_capsToggled; }
    int State(bool realCapsOn) const;

private:
    bool m_shiftDown = false;
    bool m_ctrlDown = false;
    bool m_capsToggled = false;
};

// Where the wizard shows the keyboard: a little off a fixed place and size each time, from
// four random values 0..32767.
struct KeyboardRect {
    int left, top, width, height;
};
KeyboardRect jitteredKeyboardRect(int dialogLeft, int dialogTop, int r1, int r2, int r3, int r4);

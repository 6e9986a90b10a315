/*
 * Holds the on-screen keyboard as one flat list of keys in which an all-zero entry starts a row.
 * placeKeys turns that list into rectangles, keyAt turns a point back into an index into the same
 * list, and KeyboardModifiers::Press turns the key found there into a character or key strokes.
 * The places therefore match only the layout they were computed from, and must be recomputed when
 * the client size changes.
 */
#include "launcher/ui/KeyboardLayout.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kCharacterWidth = 10;
// In the built layout the rows add up to 156, 156, 154 and 154, so the unmeasured fourth row still
// fits.
constexpr int kMeasuredRows = 3;
constexpr int kRandMax = 32767;

void row(std::vector<KeyboardKey>& keys) {
    keys.push_back({0, 0, 0});
}

// Pairs the two strings by position; only the end of `normal` stops the loop, so `shifted` must be
// at least as long.
void characters(std::vector<KeyboardKey>& keys, const char* normal, const char* shifted) {
    for (; *normal; ++normal, ++shifted)
        keys.push_back({static_cast<std::uint8_t>(*normal), static_cast<std::uint8_t>(*shifted),
                        kCharacterWidth});
}

void special(std::vector<KeyboardKey>& keys, std::uint8_t code, int width) {
    keys.push_back({0, code, width});
}

} // namespace

// The last key of each row has a negative width, which makes it fill what is left of the row.
std::vector<KeyboardKey> buildKeyboardLayout() {
    std::vector<KeyboardKey> keys;
    row(keys);
    characters(keys, "`1234567890-=", "~!@#$%^&*()_+");
    special(keys, kKeyBackspace, 14);
    special(keys, kKeyPageUp, -12);
    row(keys);
    special(keys, kKeyTab, 14);
    characters(keys, "qwertyuiop[]\\", "QWERTYUIOP{}|");
    special(keys, kKeyPageDown, -12);
    row(keys);
    special(keys, kKeyCapsLock, 18);
    characters(keys, "asdfghjkl;'", "ASDFGHJKL:\"");
    special(keys, kKeyEnter, 16);
    special(keys, kKeyHome, -10);
    row(keys);
    special(keys, kKeyShift, 22);
    characters(keys, "zxcvbnm,./", "ZXCVBNM<>?");
    special(keys, kKeyShift, 22);
    special(keys, kKeyEnd, -10);
    return keys;
}

std::string keyLabel(std::uint8_t code) {
    switch (code) {
    case kKeyTab:
        return "制表";
    case kKeyCapsLock:
        return "大小写";
    case kKeyShift:
        return "上档";
    case kKeyCtrl:
        return "控制";
    case kKeyBackspace:
        return "退格";
    case kKeyEnter:
        return "回车";
    case kKeyAlt:
        return "换档";
    case kKeyWindows:
        return "窗口";
    case kKeyLeft:
    case kKeyRight:
    case kKeyUp:
    case kKeyDown:
        return {};
    case kKeyExit:
        return "退出";
    case kKeyPageUp:
        return "上页";
    case kKeyPageDown:
        return "下页";
    case kKeyHome:
        return "行始";
    case kKeyEnd:
        return "行尾";
    case kKeyInsert:
        return "插入";
    case kKeyDelete:
        return "删除";
    case kKeyNetwork:
        return "网络";
    default:
        // The number counts from kKeyF1, so code 114 gives 114 - 111, or "F3".
        if (code >= kKeyF1 && code <= kKeyF16)
            return "F" + std::to_string(code - (kKeyF1 - 1));
        return "#ERR#";
    }
}

// Relies on the four arrow codes being consecutive.
bool isArrowCode(std::uint8_t code) {
    return code >= kKeyLeft && code <= kKeyDown;
}

std::vector<KeyPlace> placeKeys(const std::vector<KeyboardKey>& layout, int clientWidth,
                                int clientHeight) {
    int rows = 0;
    int widest = 0;
    int sum = 0;
    for (const KeyboardKey& key : layout) {
        if (key.IsRowSeparator()) {
            // A separator closes the row before it; at the first separator rows is still 0 and
            // there is nothing to measure.
            if (rows > 0 && rows <= kMeasuredRows)
                widest = std::max(widest, sum);
            ++rows;
            sum = 0;
        } else {
            sum += std::abs(key.width);
        }
    }
    // No separator follows the last row, so it is closed here.
    if (rows > 0 && rows <= kMeasuredRows)
        widest = std::max(widest, sum);
    std::vector<KeyPlace> places;
    if (rows == 0 || widest == 0)
        return places;
    // Integer arithmetic, truncated, as the keyboard always measured itself.
    const int unit = clientWidth * 10 / widest;
    const int rowHeight = clientHeight / rows;
    // Starts at -1 so that the first separator moves it to row 0; a layout must begin with a
    // separator.
    int rowIndex = -1;
    int left = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const KeyboardKey& key = layout[i];
        if (key.IsRowSeparator()) {
            ++rowIndex;
            left = 0;
            continue;
        }
        KeyPlace place;
        place.key = static_cast<int>(i);
        place.left = left;
        place.top = rowIndex * rowHeight;
        place.height = rowHeight;
        // With a client width of 400 and a widest row of 156, unit is 4000 / 156 = 25, so a
        // character key is 25 pixels wide and Backspace 35. The first row then reaches 35 + 13 *
        // 25 = 360, and its stretching key takes the remaining 40, which also absorbs the pixels
        // lost to truncation.
        place.width =
            key.width < 0 ? std::max(clientWidth - left, 0) : std::abs(key.width) * unit / 10;
        left += place.width;
        places.push_back(place);
    }
    return places;
}

int keyAt(const std::vector<KeyPlace>& places, int x, int y) {
    // The right and bottom edges are exclusive, so a point on the border between two keys belongs
    // to just one.
    for (const KeyPlace& p : places)
        if (x >= p.left && x < p.left + p.width && y >= p.top && y < p.top + p.height)
            return p.key;
    return -1;
}

char characterFor(const KeyboardKey& key, bool capsOn, bool shiftDown) {
    const bool shifted = capsOn != shiftDown;
    return static_cast<char>(shifted ? key.shifted : key.normal);
}

// A character key reads the held modifiers before clearing them, so the Shift that is being
// released still affects the character. Special keys never set `insert`; they only produce
// strokes.
KeyboardModifiers::Action KeyboardModifiers::Press(const KeyboardKey& key, bool realCapsOn) {
    Action action;
    if (!key.IsSpecial()) {
        action.insert = characterFor(key, CapsOn(realCapsOn), m_shiftDown);
        if (m_shiftDown)
            action.strokes.push_back({kKeyShift, false});
        if (m_ctrlDown)
            action.strokes.push_back({kKeyCtrl, false});
        m_shiftDown = false;
        m_ctrlDown = false;
        return action;
    }
    switch (key.shifted) {
    case kKeyShift:
        // Pressing a held Shift again adds no second stroke and does not release it; Ctrl works
        // the same way.
        if (!m_shiftDown)
            action.strokes.push_back({kKeyShift, true});
        m_shiftDown = true;
        break;
    case kKeyCtrl:
        if (!m_ctrlDown)
            action.strokes.push_back({kKeyCtrl, true});
        m_ctrlDown = true;
        break;
    default:
        // Caps Lock flips the keyboard's own flag and also emits a press and release stroke like
        // the other special keys.
        if (key.shifted == kKeyCapsLock)
            m_capsToggled = !m_capsToggled;
        action.strokes.push_back({key.shifted, true});
        action.strokes.push_back({key.shifted, false});
        break;
    }
    return action;
}

int KeyboardModifiers::State(bool realCapsOn) const {
    return (CapsOn(realCapsOn) ? kModCaps : 0) | (m_shiftDown ? kModShift : 0) |
           (m_ctrlDown ? kModCtrl : 0);
}

// Each share runs from 0 to its span inclusive: r1 = 16384 gives 16384 * 30 / 32767 = 15, and
// 32767 gives the full 30. The left edge thus falls 200 to 230 pixels from the dialog's, and the
// width is 400 to 410.
KeyboardRect jitteredKeyboardRect(int dialogLeft, int dialogTop, int r1, int r2, int r3, int r4) {
    const auto share = [](int r, int span) { return r * span / kRandMax; };
    return {dialogLeft + 200 + share(r1, 30), dialogTop + 140 + share(r2, 30), 400 + share(r3, 10),
            150 + share(r4, 10)};
}

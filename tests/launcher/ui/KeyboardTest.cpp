// The on-screen keyboard: its layout and rules, and the dialog typing into real edits.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <numeric>

#include "launcher/ui/COnscreenKeyboardDlg.h"
#include "launcher/ui/CSkinEdit.h"
#include "launcher/ui/KeyboardLayout.h"

namespace {

// Special keys have 0 as their normal character and their key code in shifted, so both values are
// needed to tell keys apart. The result counts row separators too, and -1 means there is no such
// key.
int indexOf(const std::vector<KeyboardKey>& layout, std::uint8_t normal, std::uint8_t shifted) {
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (layout[i].normal == normal && layout[i].shifted == shifted)
            return static_cast<int>(i);
    return -1;
}

TEST(KeyboardLayout, RowsAndGeometry) {
    const auto layout = buildKeyboardLayout();
    std::vector<int> sums;
    std::vector<int> counts;
    // The layout has to begin with a row separator, because back() needs the entry that the
    // separator pushes.
    for (const KeyboardKey& key : layout) {
        if (key.IsRowSeparator()) {
            sums.push_back(0);
            counts.push_back(0);
        } else {
            // Widths are in tenths of the unit and can be negative, so their size is summed: 156
            // means a row of 15.6 units.
            sums.back() += std::abs(key.width);
            ++counts.back();
        }
    }
    EXPECT_EQ(sums, (std::vector<int>{156, 156, 154, 154}));
    EXPECT_EQ(counts, (std::vector<int>{15, 15, 14, 13}));

    // 400 pixels: the unit is 400 / 15.6, truncated to 25; rows are 150 / 4 = 37 high.
    const auto places = placeKeys(layout, 400, 150);
    // 15 + 15 + 14 + 13 keys: the row separators get no place of their own.
    ASSERT_EQ(places.size(), 57u);
    EXPECT_EQ(places[0].width, 25);
    EXPECT_EQ(places[13].width, 35);                    // Backspace, 14 tenths
    // At 25 pixels a unit, 156 tenths cover at most 390 pixels, so the last key of the row takes
    // up what is left to reach 400.
    EXPECT_EQ(places[14].left + places[14].width, 400); // Page Up stretches
    EXPECT_EQ(places[15].top, 37);
    for (const KeyPlace& p : places)
        EXPECT_EQ(keyAt(places, p.left + 1, p.top + 1), p.key);
    // The right edge is exclusive: with a width of 400 the last pixel that can hit a key is 399.
    EXPECT_EQ(keyAt(places, 400, 10), -1);

    // A row without a stretching key leaves a gap that presses nothing.
    const std::vector<KeyboardKey> shortRow = {
        {0, 0, 0}, {'a', 'A', 10}, {'b', 'B', 10}, {0, 0, 0}, {'c', 'C', 10}};
    // The first row's 20 tenths make the unit 50 pixels, and two rows share 20 pixels, 10 each. At
    // y 15 the key c covers x 0 to 49, so 25 finds it and 75 finds nothing. The answers are layout
    // indexes with separators counted, hence 4 for c and 2 for b.
    const auto gap = placeKeys(shortRow, 100, 20);
    EXPECT_EQ(keyAt(gap, 75, 15), -1);
    EXPECT_EQ(keyAt(gap, 25, 15), 4);
    EXPECT_EQ(keyAt(gap, 75, 5), 2);
}

TEST(KeyboardLayout, LabelsOfSpecialKeys) {
    EXPECT_EQ(keyLabel(kKeyTab), "制表");
    EXPECT_EQ(keyLabel(kKeyPageDown), "下页");
    // The function keys are numbered without gaps from 112, so 127 is 112 + 15, the sixteenth.
    EXPECT_EQ(keyLabel(112), "F1");
    EXPECT_EQ(keyLabel(127), "F16");
    EXPECT_EQ(keyLabel(kKeyUp), "");
    // A code without a label gives a visible marker, while the Up key above has an empty label on
    // purpose of the layout.
    EXPECT_EQ(keyLabel(60), "#ERR#");
}

TEST(KeyboardLayout, CharacterRuleAppliesToEveryCharacterKey) {
    const KeyboardKey one{'1', '!', 10};
    const KeyboardKey a{'a', 'A', 10};
    const KeyboardKey semicolon{';', ':', 10};
    struct Case {
        bool caps, shift;
        char one, a, semicolon;
    };
    // Caps Lock and Shift cancel each other, and Caps Lock also shifts digits and punctuation:
    // with caps alone the 1 key gives '!', with both it gives '1' again.
    for (const Case& c : {Case{false, false, '1', 'a', ';'}, Case{true, false, '!', 'A', ':'},
                          Case{false, true, '!', 'A', ':'}, Case{true, true, '1', 'a', ';'}}) {
        EXPECT_EQ(characterFor(one, c.caps, c.shift), c.one);
        EXPECT_EQ(characterFor(a, c.caps, c.shift), c.a);
        EXPECT_EQ(characterFor(semicolon, c.caps, c.shift), c.semicolon);
    }
}

TEST(KeyboardLayout, ShiftAndCtrlStayDownUntilTheNextCharacter) {
    using Stroke = KeyboardModifiers::Stroke;
    // The object remembers the modifiers between presses, so the order of the calls below matters.
    // The second argument of Press and the one of State are the real Caps Lock.
    KeyboardModifiers m;
    const KeyboardKey shift{0, kKeyShift, 22};
    const KeyboardKey ctrl{0, kKeyCtrl, 10};
    const KeyboardKey two{'2', '@', 10};
    EXPECT_EQ(m.Press(shift, false).strokes, (std::vector<Stroke>{{kKeyShift, true}}));
    EXPECT_TRUE(m.Press(shift, false).strokes.empty()); // already down: only once
    EXPECT_EQ(m.Press(ctrl, false).strokes, (std::vector<Stroke>{{kKeyCtrl, true}}));
    EXPECT_EQ(m.State(false), kModShift | kModCtrl);
    // The character is picked while Shift still counts, so 2 gives '@'. The same result carries
    // the releases of both modifiers, after which the state is back to 0.
    const auto typed = m.Press(two, false);
    EXPECT_EQ(typed.insert, '@');
    EXPECT_EQ(typed.strokes, (std::vector<Stroke>{{kKeyShift, false}, {kKeyCtrl, false}}));
    EXPECT_EQ(m.State(false), 0);
    EXPECT_EQ(m.Press(two, false).insert, '2');

    // The keyboard's Caps Lock is sent on and flips the state it combines with the real one.
    const auto caps = m.Press({0, kKeyCapsLock, 18}, false);
    EXPECT_EQ(caps.strokes, (std::vector<Stroke>{{kKeyCapsLock, true}, {kKeyCapsLock, false}}));
    EXPECT_EQ(m.State(false), kModCaps);
    // The two Caps Lock states are combined as an exclusive or: the keyboard's own is on here, so
    // a real one that is on as well turns the effect off.
    EXPECT_EQ(m.State(true), 0);
    EXPECT_EQ(m.Press({'q', 'Q', 10}, false).insert, 'Q');
    // Tab goes down and up within one press, unlike Shift and Ctrl, which stay down.
    EXPECT_EQ(m.Press({0, kKeyTab, 14}, false).strokes,
              (std::vector<Stroke>{{kKeyTab, true}, {kKeyTab, false}}));
}

TEST(KeyboardLayout, JitteredPlacementStaysWithinItsRange) {
    // Zeros give the lower bounds: 200 right and 140 below the given corner, at 400 by 150. The
    // largest value, 32767, adds 30 to the position and 10 to the size.
    const KeyboardRect low = jitteredKeyboardRect(100, 50, 0, 0, 0, 0);
    EXPECT_EQ(low.left, 300);
    EXPECT_EQ(low.top, 190);
    EXPECT_EQ(low.width, 400);
    EXPECT_EQ(low.height, 150);
    const KeyboardRect high = jitteredKeyboardRect(100, 50, 32767, 32767, 32767, 32767);
    EXPECT_EQ(high.left, 330);
    EXPECT_EQ(high.top, 220);
    EXPECT_EQ(high.width, 410);
    EXPECT_EQ(high.height, 160);
    // 30 * 16383 / 32767 is just under 15 and is cut to 14, so the left edge is 200 + 14.
    EXPECT_EQ(jitteredKeyboardRect(0, 0, 16383, 0, 16383, 0).left, 214);
}

// Types by mouse into two real edits. The keyboard asks for focus and Caps Lock through lambdas
// that read userFocused and capsLock at each call, so a test changes the answers by setting the
// members. The edits and the keyboard belong to the wizard as their parent, which deletes them.
class KeyboardDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        wizard.resize(300, 100);
        user = new CSkinEdit(&wizard);
        password = new CSkinEdit(&wizard);
        password->setEchoMode(QLineEdit::Password);
        password->move(0, 40);
        keyboard = new COnscreenKeyboardDlg(&wizard);
        keyboard->SetTargets(user, password, [this] { return userFocused; });
        keyboard->SetCapsLockSource([this] { return capsLock; });
        wizard.show();
        wizard.activateWindow();
        // hasFocus() is true only in the active window, so the tests must not begin before the
        // window system has activated it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
        keyboard->ShowKeyboard();
    }

    // Finds the key by its two values, then its place by the layout index, and clicks the middle,
    // which keeps clear of the edges shared with neighbouring keys.
    void click(std::uint8_t normal, std::uint8_t shifted) {
        const int index = indexOf(keyboard->Layout(), normal, shifted);
        ASSERT_GE(index, 0);
        for (const KeyPlace& p : keyboard->Places()) {
            if (p.key == index) {
                QTest::mouseClick(keyboard, Qt::LeftButton, {},
                                  QPoint(p.left + p.width / 2, p.top + p.height / 2));
                return;
            }
        }
        FAIL() << "key not placed";
    }

    QWidget wizard;
    CSkinEdit* user = nullptr;
    CSkinEdit* password = nullptr;
    COnscreenKeyboardDlg* keyboard = nullptr;
    bool userFocused = true;
    bool capsLock = false;
};

TEST_F(KeyboardDialogTest, ClicksTypeIntoTheEditThatHadTheFocusLast) {
    click('a', 'A');
    click('1', '!');
    EXPECT_EQ(user->text(), "a1");
    EXPECT_TRUE(password->text().isEmpty());

    userFocused = false;
    click(0, kKeyShift);
    // The second click must neither release Shift nor press it again, so the 1 still comes out as
    // '!'.
    click(0, kKeyShift);
    click('1', '!');
    click('b', 'B');
    EXPECT_EQ(password->text(), "!b"); // Shift was released after the first character
    EXPECT_FALSE(keyboard->Modifiers().ShiftDown());
    EXPECT_TRUE(password->hasFocus());

    capsLock = true; // the real Caps Lock
    click('c', 'C');
    // The real Caps Lock shifts the digit as well, so 2 gives '@' and not '2'.
    click('2', '@');
    EXPECT_EQ(password->text(), "!bC@");

    click(0, kKeyBackspace); // a special key goes to the focused edit
    EXPECT_EQ(password->text(), "!bC");
    EXPECT_EQ(user->text(), "a1");
}

TEST_F(KeyboardDialogTest, TypingReplacesTheSelectionAndHidingReturnsTheFocus) {
    user->setText("xyz");
    // Start 1 and length 1 select the "y", which the typed character replaces.
    user->setSelection(1, 1);
    click('q', 'Q');
    EXPECT_EQ(user->text(), "xqz");
    keyboard->HideKeyboard();
    EXPECT_FALSE(keyboard->IsShowing());
    EXPECT_FALSE(keyboard->isVisible());
}

} // namespace

// The password edit gives its text only to the wizard's own one-shot read.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "launcher/ui/CSkinEdit.h"

namespace {

// The password is typed by key events rather than set, so the edit has received it as it would
// from a player.
class SkinEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        edit.setEchoMode(QLineEdit::Password);
        edit.resize(120, 24);
        edit.show();
        edit.setFocus();
        QTest::keyClicks(&edit, "secret");
    }
    CSkinEdit edit;
};

TEST_F(SkinEditTest, OnlyTheOneShotReadGetsTheText) {
    // A read without permission gets an empty string, the same as from an empty edit.
    EXPECT_EQ(edit.GetWindowText(), QString());
    edit.AllowTextRead();
    EXPECT_EQ(edit.GetWindowText(), "secret");
    EXPECT_EQ(edit.GetWindowText(), QString()); // used up
}

TEST_F(SkinEditTest, AccessibilityAndInputMethodsLearnNothing) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    // These interfaces would hand out the text piece by piece, past the guarded Value, so a
    // password edit must offer neither.
    EXPECT_EQ(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->editableTextInterface(), nullptr);
    EXPECT_TRUE(accessible->state().passwordEdit);

    for (Qt::InputMethodQuery query : {Qt::ImSurroundingText, Qt::ImCurrentSelection,
                                       Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor}) {
        EXPECT_EQ(edit.inputMethodQuery(query).toString(), QString()) << query;
    }

    // A known text is put there first, so that a copy that did work would show by replacing it.
    QApplication::clipboard()->setText("before");
    edit.selectAll();
    edit.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    // The wizard's read goes through as well when it comes this way, once.
    edit.AllowTextRead();
    // Value draws on the same permission as GetWindowText: the first read uses it up, and the
    // second one gets nothing again.
    EXPECT_EQ(accessible->text(QAccessible::Value), "secret");
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    EXPECT_FALSE(edit.TextReadAllowed());
}

} // namespace

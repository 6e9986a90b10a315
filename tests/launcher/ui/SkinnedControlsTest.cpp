/*
 * Checks the launcher's own list box, picture button and balloon, mostly through what they report
 * about themselves and in one case through the pixels drawn. The list box tests cover the limit on
 * decorated items and the choice of text colour. The button tests follow which picture each state
 * shows and how hovering moves the focus. The balloon tests check its outline, then one life of a
 * balloon: shown, shown again, moved, pressed away and shown with a long text. That last sequence
 * depends on its order, since the steps share one timer.
 */
#include "launcher/ui/CBalloonTip.h"
#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CSkinListBox.h"
#include "launcher/ui/LauncherPictures.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

namespace Pic = LauncherPictures;

TEST(CSkinListBox, DecoratesOnlyTheFirst64Positions) {
    CSkinListBox list;
    for (int i = 0; i < 66; ++i)
        EXPECT_EQ(list.AddString(QString::number(i)), i);
    const QPixmap icon = Pic::gameImage(1, 28);
    // 63 is the last position that takes decorations and 64 the first that does not; the calls for
    // 64 and 65 are ignored without an error.
    for (int position : {0, 63, 64, 65}) {
        list.SetItemIcon(position, icon, 32);
        list.SetItemColour(position, QColor(0, 128, 0));
    }
    EXPECT_TRUE(list.hasDot(0));
    EXPECT_TRUE(list.hasDot(63));
    EXPECT_FALSE(list.itemIcon(63).isNull());
    EXPECT_EQ(list.itemHeight(63), 32);
    EXPECT_EQ(list.itemColour(63), QColor(0, 128, 0));
    for (int position : {64, 65}) {
        EXPECT_FALSE(list.hasDot(position));
        EXPECT_TRUE(list.itemIcon(position).isNull());
        // The items themselves exist past the limit; they just keep their ordinary height.
        EXPECT_NE(list.itemHeight(position), 32);
    }
    // Out of range asks are harmless.
    list.SetItemIcon(500, icon, 32);
    EXPECT_FALSE(list.hasDot(-1));

    // Resetting has to clear the decorations with the items, or the new item at position 0 would
    // appear with the old dot and icon.
    list.ResetContent();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.AddString("a"), 0);
    EXPECT_FALSE(list.hasDot(0));
    EXPECT_TRUE(list.itemIcon(0).isNull());
}

TEST(CSkinListBox, TextColourRules) {
    const QColor grey(150, 150, 150);
    const QColor green(0, 160, 0);
    struct Case {
        bool hasColour;
        bool selected;
        bool enabled;
        QColor expected;
    };
    // Selected text is black whatever else holds. Otherwise a disabled list gives grey, even for
    // an item with its own colour, and an enabled one gives that colour, or black if there is
    // none.
    const Case cases[] = {
        {true, true, true, Qt::black},   {true, false, true, green},
        {true, false, false, grey},      {true, true, false, Qt::black},
        {false, false, true, Qt::black}, {false, false, false, grey},
        {false, true, false, Qt::black},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSkinListBox::textColour(c.hasColour, green, c.selected, c.enabled), c.expected)
            << c.hasColour << c.selected << c.enabled;
}

TEST(CSkinListBox, DrawsAnItemWithItsDotColour) {
    CSkinListBox list;
    list.resize(200, 120);
    list.AddString(QString::fromUtf8("角色一( 正常 )"));
    list.SetItemColour(0, QColor(0, 0, 255));
    list.AddString(QString::fromUtf8("星辰传说"));
    list.SetItemIcon(1, Pic::gameImage(3, 28), 32);
    const QImage picture = list.grab().toImage();
    // The dot sits 5 pixels in and 3 down from the item's top, which is 2 pixels down.
    const QRect item = list.visualItemRect(list.item(0));
    // The dot thus begins 5 pixels in and 2 + 3 = 5 down, and the point (10, 10) lies well inside
    // it, away from its smoothed edge. Item positions are relative to the viewport, while the
    // picture is of the whole list, hence the mapping.
    const QPoint dotCentre = list.viewport()->mapTo(&list, item.topLeft() + QPoint(10, 10));
    EXPECT_EQ(picture.pixelColor(dotCentre), QColor(0, 0, 255));
}

// A shown window with a Next button and another button that holds the focus.
class CBmpButtonTest : public ::testing::Test {
protected:
    CBmpButtonTest() {
        button.setGeometry(0, 40, 80, 60);
        button.LoadBitmaps(Pic::NextNormal, Pic::NextPressed, Pic::NextPressed, Pic::NextDisabled);
        window.show();
        window.activateWindow();
        // The focus changes the picture of the button under test, so another widget must hold it
        // at the start.
        other.setFocus();
    }

    // The window is declared first so that it is destroyed last: the buttons are members, and a
    // parent destroyed before them would try to delete them.
    QWidget window;
    QPushButton other{"other", &window};
    CBmpButton button{"next", &window};
};

TEST_F(CBmpButtonTest, ShowsThePictureOfItsState) {
    EXPECT_EQ(button.shownBitmap(), Pic::NextNormal);
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("下一步"));

    button.setDown(true);
    EXPECT_EQ(button.shownBitmap(), Pic::NextPressed);
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(button.shownBitmap(), Pic::NextDisabled);
    button.setEnabled(true);

    // A new look changes the accessible name with the picture's text.
    button.LoadBitmaps(Pic::FinishNormal, Pic::FinishPressed, Pic::FinishPressed,
                       Pic::NextDisabled);
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("进入游戏"));
    EXPECT_FALSE(button.grab().toImage().isNull());
}

TEST_F(CBmpButtonTest, HoverTakesTheFocusAndGivesItBack) {
    // Focus can only be checked in an active window, and the request is repeated below now that
    // the window is one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other.setFocus();

    // The events are sent directly, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.mouseInside());
    EXPECT_TRUE(button.hasFocus());
    EXPECT_EQ(button.shownBitmap(), Pic::NextPressed); // the focused look

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.mouseInside());
    // The focus goes back to the widget that had it before the hover, not just away from the
    // button.
    EXPECT_TRUE(other.hasFocus());
}

TEST(CBalloonTip, ShapeIsARoundedBoxWithATailUpLeft) {
    const QRegion shape = CBalloonTip::shape(QSize(180, 90));
    EXPECT_TRUE(shape.contains(QPoint(20, 2)));   // the tail's tip
    EXPECT_FALSE(shape.contains(QPoint(5, 5)));   // beside the tail, above the box
    EXPECT_FALSE(shape.contains(QPoint(170, 5))); // the box starts 10 pixels down
    EXPECT_TRUE(shape.contains(QPoint(90, 50)));
    EXPECT_FALSE(shape.contains(QPoint(0, 89))); // rounded corner
}

TEST(CBalloonTip, ShowsBelowItsAnchorRestartsItsTimerAndHidesOnAPress) {
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    QPushButton anchor("anchor", &window);
    anchor.setGeometry(50, 60, 100, 30);
    window.show();
    CBalloonTip balloon(&window);
    balloon.Create(&window, 180, 90);
    balloon.Show(&anchor, QString::fromUtf8("提示文字"));
    EXPECT_TRUE(balloon.isVisible());
    // The balloon hangs from the anchor's lower left corner, 10 pixels to the right and 5 down.
    EXPECT_EQ(balloon.pos(), anchor.mapToGlobal(QPoint(0, anchor.height())) + QPoint(10, 5));
    EXPECT_TRUE(balloon.textFitsOnOneLine());

    const QTimer* timer = &balloon.hideTimer();
    EXPECT_EQ(timer->interval(), CBalloonTip::hideAfterMs);
    EXPECT_TRUE(timer->isActive());
    // This wait is what makes the check below tell something: a timer that was not started again
    // would have about 50 ms less than the full time, under the limit of 40 less.
    QTest::qWait(50);
    // A second showing starts the six seconds again.
    balloon.Show(&anchor, QString::fromUtf8("再次提示"));
    EXPECT_GT(timer->remainingTime(), CBalloonTip::hideAfterMs - 40);

    balloon.Follow();
    const QPoint topRight = anchor.mapToGlobal(QPoint(anchor.width(), 0));
    // Follow moves the balloon beside the anchor, centred on its height and then 10 lower: (30 -
    // 90) / 2 + 10 puts its top 20 pixels above the anchor's.
    EXPECT_EQ(balloon.pos(),
              QPoint(topRight.x() + 10, topRight.y() + (anchor.height() - 90) / 2 + 10));

    QTest::mouseClick(&balloon, Qt::LeftButton, {}, QPoint(90, 50));
    EXPECT_FALSE(balloon.isVisible());
    // The press must stop the timer too, or it would still fire for a balloon that is already
    // hidden.
    EXPECT_FALSE(timer->isActive());

    balloon.Show(&anchor, QString(200, QChar(u'字')));
    EXPECT_FALSE(balloon.textFitsOnOneLine());
}

} // namespace

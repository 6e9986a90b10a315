/*
 * Checks the conversion of dialog units to pixels, first with a real font's metrics and then with
 * fixed base sizes of 7 and 13, where the rounding can be worked out by hand.
 */
#include "platform/ui/DialogUnits.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdlib>

namespace {

// Must be created before the QGuiApplication, which reads the platform variable when it starts and
// keeps using argc and argv for its whole life. A platform already set in the environment is kept.
struct Application {
    ScopedEnvironment platform{"QT_QPA_PLATFORM", environmentOr("QT_QPA_PLATFORM", "offscreen")};
    int argc = 1;
    char name[16] = "platform_tests";
    char* argv[2] = {name, nullptr};
};

} // namespace

TEST(DialogUnits, ConvertFromTheFontsAverageWidthAndHeight) {
    Application setup;
    QGuiApplication app(setup.argc, setup.argv);
    QFont font(QStringLiteral("MS Shell Dlg"));
    font.setPixelSize(12);
    const DialogUnits units(font);
    const QFontMetrics metrics(font);

    EXPECT_EQ(units.y(8), metrics.height());
    EXPECT_EQ(units.x(0), 0);
    EXPECT_EQ(units.x(-10), -units.x(10));
    EXPECT_GT(units.x(4), 0);
    // Four horizontal units are exactly one base width, so multiples of four involve no rounding
    // and scale without error.
    EXPECT_EQ(units.x(400), 100 * units.x(4));
    // Width and height are converted on their own, not as differences between converted edges.
    EXPECT_EQ(units.rect(7, 9, 50, 14), QRect(units.x(7), units.y(9), units.x(50), units.y(14)));

    QFont larger = font;
    larger.setPixelSize(24);
    const DialogUnits largerUnits(larger);
    EXPECT_GT(largerUnits.x(100), units.x(100));
    EXPECT_GT(largerUnits.y(100), units.y(100));
}

// units x base / 4 (or / 8) rounded half away from zero, as MulDiv rounds.
TEST(DialogUnits, RoundHalfAwayFromZero) {
    const DialogUnits units(7, 13);
    const struct {
        int units;
        int x; // 7 / 4 pixels per unit
        int y; // 13 / 8 pixels per unit
    } cases[] = {
        {0, 0, 0},       {1, 2, 2},       // 1.75, 1.625
        {2, 4, 3},       {-2, -4, -3},    // 3.5 rounds away from zero; 3.25
        {3, 5, 5},       {4, 7, 7},       // 5.25, 4.875; 7, 6.5
        {-4, -7, -7},    {6, 11, 10},     // 10.5; 9.75
        {330, 578, 536}, {209, 366, 340}, // 577.5, 536.25; 365.75, 339.625
    };
    for (const auto& c : cases) {
        EXPECT_EQ(units.x(c.units), c.x) << c.units;
        EXPECT_EQ(units.y(c.units), c.y) << c.units;
    }
}

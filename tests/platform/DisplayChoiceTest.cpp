/*
 * Checks which Qt display variables the programs set for a given environment and X resource text.
 * decide() feeds displayVariables() from a map and a fixed string instead of the real environment
 * and server, and records whether the resources were asked for. The parsing of Xft.dpi and the
 * rounding to a scale are then tested apart, and the last test reads resources back from a running
 * X server.
 */
#include "platform/ui/DisplayChoice.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DesktopPing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using Variables = std::map<std::string, std::string>;

// `environment` as the player's; the X server publishes `resources`, and is asked only when
// the programs use it.
Variables decide(const Variables& environment, const std::string& resources, bool* asked) {
    *asked = false;
    // A variable that is not set is passed as nullopt, one set to nothing as an empty string. The
    // "an empty DISPLAY" case depends on this difference reaching displayVariables().
    return displayVariables(
        [&](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            return found == environment.end() ? std::nullopt
                                              : std::optional<std::string>(found->second);
        },
        [&] {
            *asked = true;
            return resources;
        });
}

// The scale in quarters in place of Qt's own, fonts included.
Variables scaled(const char* factor) {
    // Qt's own scaling is switched off and the font dpi fixed at 96, so that the factor is applied
    // once; otherwise a high desktop dpi could enlarge text a second time.
    return {{"QT_ENABLE_HIGHDPI_SCALING", "0"}, {"QT_FONT_DPI", "96"}, {"QT_SCALE_FACTOR", factor}};
}

Variables onX(const char* factor) {
    Variables variables = scaled(factor);
    variables["QT_QPA_PLATFORM"] = "xcb";
    return variables;
}

} // namespace

TEST(DisplayChoice, XWhereverItIsReachableAndTheDesktopsScaleUnlessThePlayerChose) {
    const std::string hiDpi = "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n";
    const struct {
        const char* what;
        Variables environment;
        std::string resources;
        // Holds just the variables to be set, not the resulting environment: with xcb already
        // chosen by the player the platform is absent here, and an empty map means that nothing is
        // changed.
        Variables expected;
        // False where X is not going to be used or the player has already set a scaling variable,
        // since the desktop's dpi has no say then.
        bool asksX;
    } cases[] = {
        {"X at 96 dpi", {{"DISPLAY", ":0"}}, "Xft.dpi: 96\n", onX("1"), true},
        {"X at 192 dpi", {{"DISPLAY", ":0"}}, hiDpi, onX("2"), true},
        {"Wayland with Xwayland",
         {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
         "Xft.dpi: 120",
         onX("1.25"),
         true},
        {"pure Wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, hiDpi, {}, false},
        {"the player's platform",
         {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         hiDpi,
         {},
         false},
        {"the player's xcb",
         {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}},
         hiDpi,
         scaled("2"),
         true},
        {"tests off screen",
         {{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}},
         hiDpi,
         {},
         false},
        {"an empty DISPLAY", {{"DISPLAY", ""}}, hiDpi, {}, false},
        {"the player's scale",
         {{"DISPLAY", ":0"}, {"QT_SCALE_FACTOR", "1.5"}},
         hiDpi,
         {{"QT_QPA_PLATFORM", "xcb"}},
         false},
        {"the player's screens",
         {{"DISPLAY", ":0"}, {"QT_SCREEN_SCALE_FACTORS", "DP-1=2"}},
         hiDpi,
         {{"QT_QPA_PLATFORM", "xcb"}},
         false},
        {"scaling switched off",
         {{"DISPLAY", ":0"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}},
         hiDpi,
         {{"QT_QPA_PLATFORM", "xcb"}},
         false},
        {"the player's font dpi",
         {{"DISPLAY", ":0"}, {"QT_FONT_DPI", "120"}},
         hiDpi,
         {{"QT_QPA_PLATFORM", "xcb"}},
         false},
        {"a small dpi", {{"DISPLAY", ":0"}}, "Xft.dpi: 72", onX("1"), true},
        {"an odd dpi", {{"DISPLAY", ":0"}}, "Xft.dpi: 110", onX("1.25"), true},
        {"no Xft.dpi",
         {{"DISPLAY", ":0"}},
         "Xcursor.size: 48\n",
         {{"QT_QPA_PLATFORM", "xcb"}},
         true},
        {"no resources", {{"DISPLAY", ":0"}}, "", {{"QT_QPA_PLATFORM", "xcb"}}, true},
    };
    for (const auto& c : cases) {
        bool asked = false;
        EXPECT_EQ(decide(c.environment, c.resources, &asked), c.expected) << c.what;
        EXPECT_EQ(asked, c.asksX) << c.what;
    }
}

TEST(DisplayChoice, TheDesktopsDpiInQuartersNeverBelowOne) {
    // The key must start its line and match in full. The last matching line decides even if its
    // value is unreadable, so 240 followed by "lots" gives nothing rather than 240. Zero,
    // negative, infinite (1e999) and nan values are refused.
    const struct {
        const char* resources;
        std::optional<double> dpi;
    } readings[] = {
        {"Xft.dpi:\t192\n", 192},
        {"*.background: grey\nXft.dpi:  144.5  \r\n", 144.5},
        {"Xft.dpi: 96\nXft.dpi: 240\n", 240}, // the last one counts
        {"Xft.dpi: 240\nXft.dpi: lots\n", std::nullopt},
        {"Xft.dpi:", std::nullopt},
        {"Xft.dpi: 0", std::nullopt},
        {"Xft.dpi: -96", std::nullopt},
        {"Xft.dpi: 1e999", std::nullopt},
        {"Xft.dpi: nan", std::nullopt},
        {"Xft.dpix: 192\nmyXft.dpi: 192", std::nullopt},
        {"Xft.dpi 192", std::nullopt},
    };
    for (const auto& reading : readings)
        EXPECT_EQ(xftDpi(reading.resources), reading.dpi) << reading.resources;

    // The scale is dpi / 96 rounded to the nearest quarter and held between 1 and 4. 131 dpi is
    // 5.46 quarters, so 5 and 1.25; 132 dpi is 5.5 quarters, which rounds up to 6 and 1.5. 72 dpi
    // would be 0.75 and becomes 1, and 960 dpi would be 10 and becomes 4.
    const struct {
        double dpi;
        double scale;
    } scales[] = {{96, 1}, {192, 2}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {110, 1.25}, {100, 1},
                  {72, 1}, {1, 1},   {288, 3},    {384, 4},   {960, 4},    {131, 1.25}, {132, 1.5}};
    for (const auto& s : scales)
        EXPECT_EQ(scaleForDpi(s.dpi), s.scale) << s.dpi;
}

// What xrdb loads into a real X server is what the programs read back.
TEST(DisplayChoice, ReadsTheResourcesXrdbGaveTheXServer) {
    ScopedXvfb xvfb;
    ASSERT_TRUE(xvfb.running());
    // The new server has no Xft.dpi yet, which shows that the 192 read below comes from the
    // resources loaded here and not from the player's desktop.
    EXPECT_EQ(xftDpi(readXResources()), std::nullopt);
    ASSERT_TRUE(loadXResources("Xft.dpi: 192\nXft.rgba: rgb\n"));
    EXPECT_EQ(xftDpi(readXResources()), 192);
}

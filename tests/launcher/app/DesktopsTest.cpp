// The real ORBEN_Launcher and Patcher on the desktops players have: a Wayland session with
// Xwayland (weston's headless backend), a pure Wayland session, and an X server whose desktop
// publishes a HiDPI scale (Xft.dpi). Each desktop is started and stopped by the test; the
// screenshots of each go to $ORBEN_TEST_SCREENSHOTS when it names a folder.

#include "platform/Gbk.h"
#include "platform/Ini.h"
#include "tests/launcher/app/LauncherInstall.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DisplayServers.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProcessTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const kWizardShown = "开始选择游戏。";
const std::string kNewsTitle = "平台新闻";

// The variables of a running process, as it was started.
std::string environmentOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = '\n';
    return "\n" + text;
}

bool hasVariable(long pid, const std::string& assignment) {
    return environmentOf(pid).find("\n" + assignment + "\n") != std::string::npos;
}

// The size of the visible X window of `pid` whose title matches `name`, once there is one.
std::optional<std::pair<int, int>> windowSize(pid_t pid, const std::string& name) {
    // A sanitizer build takes its time to its first window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const ChildResult found = runChild({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                                            std::to_string(pid), "--name", name});
        std::istringstream windows(found.standardOutput);
        std::string window;
        if (std::getline(windows, window) && !window.empty()) {
            const ChildResult geometry =
                runChild({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
            std::istringstream lines(geometry.standardOutput);
            int width = 0;
            int height = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("WIDTH=", 0) == 0)
                    width = std::atoi(line.c_str() + 6);
                else if (line.rfind("HEIGHT=", 0) == 0)
                    height = std::atoi(line.c_str() + 7);
            }
            if (width > 0 && height > 0)
                return std::pair{width, height};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// The program started below `pid` whose path holds `part`, once one runs; 0 when none does.
long childRunning(pid_t pid, const std::string& part, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        for (long child : descendantsOf(pid))
            if (programOf(child).find(part) != std::string::npos)
                return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// A picture worth looking at: more than a blank screen compresses to.
bool holdsAPicture(const fs::path& file) {
    std::error_code error;
    return fs::file_size(file, error) > 20000 && !error;
}

// An installed launcher whose update server (nginx) publishes that very launcher and a
// catalogue whose news page is UTF-8 sent as "text/html" without a charset, as nginx sends
// an .html file.
class LauncherOnDesktops : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = install.root() / "server";
        writeFile(root / "news/index.html",
                  "<!DOCTYPE html><html><head><title>" + kNewsTitle +
                      "</title></head><body style=\"font-size: 24px\"><h1>" + kNewsTitle +
                      "</h1><p>新版本今日上线。</p></body></html>");
        writeFile(install.root() / "GameList.xml",
                  utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Gamelist><Games><News>"
                            "http://" +
                            server.host() +
                            "/news/index.html</News><Game Code=\"3\"><Name>三国</Name>"
                            "<Stages>11110</Stages><RegKey>Software\\Tenlo\\Three</RegKey>"
                            "<RegValue>Path</RegValue><Regions><Region>一区</Region></Regions>"
                            "</Game></Games></Gamelist>\n"));
        writeFile(install.root() / "RegionList.xml",
                  utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Regionlist><Regions>"
                            "<Region><Name>一区</Name><PIP>127.0.0.1</PIP><PPort>1</PPort>"
                            "</Region></Regions></Regionlist>\n"));
        publish({"launcher", install.program().string(),
                 "http://" + server.host() + "/Launcher/ORBEN_Launcher.pak", root.string()});
        publish({"catalogue", (install.root() / "GameList.xml").string(),
                 (install.root() / "RegionList.xml").string(), root.string()});
        writePrivateProfileString("Launcher", "UpdateServer", server.host(),
                                  install.settingsPath());
    }

    static void publish(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {PUBLISH_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ChildResult result = runChild(command);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }

    // As a player starts it on the desktop this test made: no platform or scale of Qt's
    // chosen, the desktop's own variables passed on.
    ChildOptions playerOptions() const {
        ChildOptions options = install.options();
        options.setVariables.erase("QT_QPA_PLATFORM");
        options.unsetVariables = {"QT_QPA_PLATFORM",
                                  "QT_SCALE_FACTOR",
                                  "QT_SCREEN_SCALE_FACTORS",
                                  "QT_ENABLE_HIGHDPI_SCALING",
                                  "http_proxy",
                                  "HTTP_PROXY",
                                  "all_proxy",
                                  "ALL_PROXY"};
        return options;
    }

    fs::path shot(const std::string& name) const {
        return screenshotPath(install.root() / "screenshots", name);
    }

    LauncherInstall install;
    NginxServer server{
        (fs::create_directories(install.root() / "server"), install.root() / "server"),
        "    types { text/html html; }\n"};
};

} // namespace

// GNOME and KDE on Wayland run X programs through Xwayland: the launcher goes there, so that
// its news browser draws inside the wizard and its global key works.
TEST_F(LauncherOnDesktops, OnAWaylandDesktopWithXwaylandTheLauncherRunsThroughX) {
    ScopedWeston weston(install.root() / "wayland", true);
    ASSERT_TRUE(weston.running()) << weston.failure();
    ChildProgram launcher(install.command(), playerOptions());
    ASSERT_TRUE(install.waitForLog(kWizardShown)) << install.log() << launcher.standardErrorNow();
    const long browser = childRunning(launcher.pid(), "/memfd:orben-news-browser");
    ASSERT_NE(browser, 0) << launcher.standardErrorNow();
    EXPECT_TRUE(hasVariable(browser, "QT_QPA_PLATFORM=xcb"));
    // The wizard is an X window of the launcher's.
    EXPECT_TRUE(windowSize(launcher.pid(), "Tenlo"));
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the news page draws
    ASSERT_TRUE(weston.screenshot(shot("wayland-with-xwayland")));
    EXPECT_TRUE(holdsAPicture(shot("wayland-with-xwayland")));
    EXPECT_EQ(launcher.standardErrorNow().find("快截键注册失败"), std::string::npos)
        << launcher.standardErrorNow();
    launcher.stop(SIGKILL);
}

// A Wayland session without an X server: the launcher still leads the player through its
// wizard; the news area stays empty and there is no global key, and the log says so.
TEST_F(LauncherOnDesktops, OnAPureWaylandDesktopTheLauncherReachesItsWizard) {
    ScopedWeston weston(install.root() / "wayland", false);
    ASSERT_TRUE(weston.running()) << weston.failure();
    ChildProgram launcher(install.command(), playerOptions());
    ASSERT_TRUE(install.waitForLog(kWizardShown)) << install.log() << launcher.standardErrorNow();
    EXPECT_TRUE(install.waitForLog("Wayland桌面上无法嵌入新闻浏览器", 10)) << install.log();
    EXPECT_NE(install.log().find("Wayland桌面不支持全局快捷键"), std::string::npos)
        << install.log();
    EXPECT_EQ(childRunning(launcher.pid(), "/memfd:orben-news-browser", 2), 0);
    EXPECT_EQ(launcher.standardErrorNow().find("快截键注册失败"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(weston.screenshot(shot("pure-wayland")));
    EXPECT_TRUE(holdsAPicture(shot("pure-wayland")));
    EXPECT_FALSE(launcher.waitFor(std::chrono::milliseconds(0))) << "the launcher runs on";
    launcher.stop(SIGKILL);
}

// A HiDPI desktop publishes its scale as Xft.dpi: the wizard, the news page in it and the
// Patcher are drawn at that scale, so they keep their size on the screen.
TEST_F(LauncherOnDesktops, TheWizardAndThePatcherFollowTheDesktopsScale) {
    std::optional<std::pair<int, int>> wizardAt96;
    std::optional<std::pair<int, int>> patcherAt96;
    const struct {
        const char* name;
        const char* resources;
        double scale;
    } desktops[] = {{"x11-96dpi", "Xft.dpi: 96\n", 1},
                    {"x11-192dpi", "Xft.dpi: 192\n", 2},
                    // Qt alone would scale by 110 / 96 and blur every picture.
                    {"x11-110dpi", "Xft.dpi: 110\n", 1.25}};
    for (const auto& desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        ScopedXvfb xvfb("2560x2048x24", desktop.resources);
        ASSERT_TRUE(xvfb.running());
        ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);
        fs::remove(install.folder() / "Log.htm");
        ChildProgram launcher(install.command(), playerOptions());
        ASSERT_TRUE(install.waitForLog(kWizardShown))
            << install.log() << launcher.standardErrorNow();
        const long browser = childRunning(launcher.pid(), "/memfd:orben-news-browser");
        ASSERT_NE(browser, 0);
        std::ostringstream factor;
        factor << "QT_SCALE_FACTOR=" << desktop.scale;
        EXPECT_TRUE(hasVariable(browser, factor.str())) << environmentOf(browser);
        const std::optional<std::pair<int, int>> wizard = windowSize(launcher.pid(), "Tenlo");
        ASSERT_TRUE(wizard);
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the news page draws
        ASSERT_TRUE(screenshot(shot(std::string("wizard-") + desktop.name)));
        launcher.stop(SIGKILL);

        // The Patcher, in a game's folder, while its patch server keeps it waiting.
        FaultyHttpServer patchServer;
        FaultyHttpServer::Response pausing{200, std::string(34, '0')};
        pausing.stallAfter = 0;
        patchServer.script("/gm50//update_md5.dat", {pausing});
        const fs::path game = install.root() / "game";
        writeFile(game / "bin/Anime_Lux_01.bin", "animation");
        writeFile(game / "bin/AnimeInfo_Lux_01.bin", "info");
        ChildOptions options = playerOptions();
        options.workingFolder = game;
        ChildProgram patcher({PATCHER_PROGRAM, patchServer.host(), "80"}, options);
        const std::optional<std::pair<int, int>> patcherWindow = windowSize(patcher.pid(), ".");
        ASSERT_TRUE(patcherWindow) << patcher.standardErrorNow();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(screenshot(shot(std::string("patcher-") + desktop.name)));
        patcher.stop(SIGKILL);

        if (desktop.scale == 1) {
            wizardAt96 = wizard;
            patcherAt96 = patcherWindow;
            continue;
        }
        ASSERT_TRUE(wizardAt96 && patcherAt96);
        // Both sides of each window scale alike, give or take a pixel of rounding.
        EXPECT_NEAR(wizard->first, wizardAt96->first * desktop.scale, 2);
        EXPECT_NEAR(wizard->second, wizardAt96->second * desktop.scale, 2);
        EXPECT_NEAR(patcherWindow->first, patcherAt96->first * desktop.scale, 2);
        EXPECT_NEAR(patcherWindow->second, patcherAt96->second * desktop.scale, 2);
    }
}

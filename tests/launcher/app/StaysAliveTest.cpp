// The launcher's windows on a real X server (Xvfb) stay alive while the launcher waits: the
// start-up's progress dialog while the update server pauses in the middle of an answer, and
// the wizard while the Patcher is stuck in a paused download. Both answer the desktop's
// _NET_WM_PING within a second, as GNOME and KDE demand before they offer to kill a program.

#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CLauncher_View.h"
#include "launcher/ui/CSkinListBox.h"
#include "platform/Gbk.h"
#include "platform/Registry.h"
#include "tests/launcher/app/LauncherWindowsTest.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/DesktopPing.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool g_display = false;

// Waits until `path` has been asked for, then lets the windows settle and pings them as a
// desktop does: a few times, a second each (a desktop gives up after about five). A window
// whose thread is blocked answers none; a busy moment of a loaded machine may miss one.
PingResult pingOnceRequested(FaultyHttpServer& server, const std::string& path) {
    for (int i = 0; i < 300 && server.requestCount(path) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PingResult result = PingResult::NoWindow;
    for (int attempt = 0; attempt < 3 && result != PingResult::Answered; ++attempt)
        result = pingWindowsOf(::getpid(), 1000);
    return result;
}

// The Patchers this test program started that are still running (its X server is a child
// too, and must stay).
std::vector<pid_t> runningPatchers() {
    std::vector<pid_t> patchers;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) {
            std::error_code error;
            const fs::path program =
                fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && program.filename() == "Patcher")
                patchers.push_back(pid);
        }
    }
    return patchers;
}

class StaysAlive : public LauncherWindowsTest {
protected:
    void SetUp() override {
        if (!g_display)
            GTEST_SKIP() << "no X server (Xvfb) to put the windows on";
        LauncherWindowsTest::SetUp();
    }

    // Every file below `tree` served by `server` under its path; the Patcher asks for the
    // files at the top of its tree with an empty folder, "/gm50//NAME".
    static void serveTree(FaultyHttpServer& server, const fs::path& tree) {
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file())
                continue;
            const fs::path relative = entry.path().lexically_relative(tree);
            std::string path = "/" + relative.generic_string();
            if (relative.parent_path() == "gm50")
                path = "/gm50//" + relative.filename().string();
            server.script(path, {{200, readFile(entry.path())}});
        }
    }
};

} // namespace

TEST_F(StaysAlive, TheProgressDialogAnswersWhileTheUpdateServerPauses) {
    auto server = std::make_unique<FaultyHttpServer>();
    FaultyHttpServer::Response pausing{200, std::string(34, '0')};
    pausing.stallAfter = 0;
    server->script("/Launcher/launcher_md5.dat", {pausing});
    writeFile(m_dir / "Marvosa.ini", "[Launcher]\nUpdateServer=" + server->host() + "\n");
    writeFile(m_dir / "launcher", "the launcher");

    PingResult ping = PingResult::NoDisplay;
    std::thread desktop([&] {
        ping = pingOnceRequested(*server, "/Launcher/launcher_md5.dat");
        server.reset(); // the answer breaks off: the start-up fails as with a lost server
    });
    m_view = makeView();
    const std::optional<int> exitCode = m_view->runStartup(startupOptions());
    desktop.join();
    EXPECT_EQ(ping, PingResult::Answered);
    EXPECT_EQ(exitCode, LauncherCore::kExitFailure);
}

TEST_F(StaysAlive, TheWizardAnswersWhileThePatcherIsInAPausedDownload) {
    const fs::path trees = m_dir / "server";
    const std::string big = randomBytes(2 * 1024 * 1024, 7); // packs to about as much
    writeFile(m_dir / "release/bin/Anime_Lux_01.bin", "animation");
    writeFile(m_dir / "release/bin/AnimeInfo_Lux_01.bin", "info");
    writeFile(m_dir / "release/data/big.map", big);
    publish({"patch", (m_dir / "release").string(), trees.string()});
    writeFile(m_dir / "launcher", "the launcher");
    publish({"launcher", (m_dir / "launcher").string(), "http://127.0.0.1/Launcher/L.pak",
             trees.string()});

    FaultyHttpServer server;
    publishCatalogue(server.host(), "80", trees);
    FaultyHttpServer::Response pausing{200, readFile(trees / "gm50/data/big.map.bz2")};
    pausing.stallAfter = 4096;
    server.script("/gm50/data/big.map.bz2", {pausing});
    fs::remove(trees / "gm50/data/big.map.bz2");
    serveTree(server, trees);
    writeFile(m_dir / "Marvosa.ini", "[Launcher]\nUpdateServer=" + server.host() + "\n");

    const fs::path game = m_dir / "game";
    writeFile(game / "bin/Anime_Lux_01.bin", "animation");
    writeFile(game / "bin/AnimeInfo_Lux_01.bin", "info");
    fs::copy_file(PATCHER_PROGRAM, game / "Patcher");
    registerGame(game);

    m_view = makeView();
    ASSERT_EQ(m_view->runStartup(startupOptions()), std::nullopt);
    CLauncher_Dlg_Main* wizard = m_view->wizard();
    ASSERT_TRUE(wizard && wizard->isVisible());
    auto* list = wizard->findChild<CSkinListBox*>("gameList");
    auto* next = wizard->findChild<CBmpButton*>("nextButton");
    list->setCurrentRow(0);
    QTest::mouseClick(next, Qt::LeftButton);
    list->setCurrentRow(0);

    PingResult ping = PingResult::NoDisplay;
    std::thread desktop([&] {
        ping = pingOnceRequested(server, "/gm50/data/big.map.bz2");
        // The player's patience ends: the Patcher goes, and with it the wait.
        for (const pid_t patcher : runningPatchers())
            ::kill(patcher, SIGKILL);
    });
    QTest::mouseClick(next, Qt::LeftButton); // the Patcher runs here
    desktop.join();
    EXPECT_EQ(ping, PingResult::Answered);
    EXPECT_EQ(m_ended, std::vector<int>{LauncherCore::kExitFailure});
}

// The windows go to the X server: this program's own main starts one.
int main(int argc, char** argv) {
    ScopedXvfb xvfb;
    g_display = xvfb.running();
    if (g_display)
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    else
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// From the start-up to the login view in this process: the launcher's own windows over an
// update server and a patch server (nginx, trees made by `publish`), the player's choices
// made with QTest, and the real Patcher bringing the chosen game up to date.

#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CLauncher_View.h"
#include "launcher/ui/CSkinListBox.h"
#include "platform/Gbk.h"
#include "platform/Registry.h"
#include "tests/launcher/app/LauncherWindowsTest.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Standard error goes to a file while it lives: the message boxes, answered unattended,
// are written there.
class StandardErrorFile {
public:
    explicit StandardErrorFile(const fs::path& file) : m_file(file) {
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StandardErrorFile() { restore(); }
    std::string text() {
        restore();
        return readFile(m_file);
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    fs::path m_file;
    int m_saved = -1;
};

class WizardWithPatcher : public LauncherWindowsTest {
protected:
    void SetUp() override {
        LauncherWindowsTest::SetUp();
        // The patch tree: the game as it should be.
        writeFile(m_dir / "release/bin/Anime_Lux_01.bin", "animation");
        writeFile(m_dir / "release/bin/AnimeInfo_Lux_01.bin", "the current edition");
        writeFile(m_dir / "release/data/new.map", "a new map");
        publish({"patch", (m_dir / "release").string(), server().string()});

        // The update tree: this launcher is current, and the catalogue names the patch server.
        writeFile(m_dir / "launcher", "the launcher");
        publish({"launcher", (m_dir / "launcher").string(), "http://127.0.0.1/Launcher/L.pak",
                 server().string()});
        publishCatalogue(m_server.host(), std::to_string(m_server.port()), server());
        writeFile(m_dir / "Marvosa.ini", "[Launcher]\nUpdateServer=" + m_server.host() + "\n");

        // The installed game, one edition behind, with the real Patcher in its folder.
        writeFile(m_game / "bin/Anime_Lux_01.bin", "animation");
        writeFile(m_game / "bin/AnimeInfo_Lux_01.bin", "an older edition");
        fs::copy_file(PATCHER_PROGRAM, m_game / "Patcher");
        registerGame(m_game);
    }

    fs::path server() const { return m_dir / "server"; }

    // Starts the launcher, picks the game and the region as a player would.
    void chooseGameAndRegion() {
        m_view = makeView();
        ASSERT_EQ(m_view->runStartup(startupOptions()), std::nullopt) << log();
        CLauncher_Dlg_Main* wizard = m_view->wizard();
        ASSERT_TRUE(wizard && wizard->isVisible());
        auto* list = wizard->findChild<CSkinListBox*>("gameList");
        auto* next = wizard->findChild<CBmpButton*>("nextButton");
        ASSERT_TRUE(list && next);
        ASSERT_EQ(list->count(), 1);
        list->setCurrentRow(0);
        QTest::mouseClick(next, Qt::LeftButton);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("一区"));
        list->setCurrentRow(0);
        QTest::mouseClick(next, Qt::LeftButton); // the patcher runs here
    }

    std::string log() const { return gbkToUtf8(readFile(m_dir / "Log.htm")); }

    fs::path m_game = m_dir / "game";
    NginxServer m_server{(fs::create_directories(m_dir / "server"), m_dir / "server")};
};

} // namespace

TEST_F(WizardWithPatcher, UpToDateGameGoesOnToTheLoginView) {
    chooseGameAndRegion();
    EXPECT_TRUE(m_ended.empty());
    EXPECT_EQ(readFile(m_game / "bin/AnimeInfo_Lux_01.bin"), "the current edition");
    EXPECT_EQ(readFile(m_game / "data/new.map"), "a new map");
    CLauncher_Dlg_Main* wizard = m_view->wizard();
    EXPECT_EQ(wizard->findChild<QLabel*>("stepTitle")->text(),
              QString::fromUtf8("请输入您的用户名和密码："));
    EXPECT_TRUE(wizard->findChild<QLineEdit*>("userEdit")->isVisible());
    EXPECT_NE(log().find("游戏更新完毕。"), std::string::npos);
}

// Which exit codes of a patcher end the launcher, and with what message, is the launcher
// core's to decide; the windows pass the run's result on and show its box.
TEST_F(WizardWithPatcher, AFailedUpdateEndsTheLauncherWithTheRunsResult) {
    fs::remove(server() / "gm50/data/new.map.bz2"); // a file the server lost
    StandardErrorFile boxes(m_dir / "boxes.txt");
    chooseGameAndRegion();
    const std::string shown = boxes.text();
    EXPECT_EQ(m_ended, std::vector<int>{LauncherCore::kExitFailure});
    EXPECT_NE(shown.find("错误: 游戏《幻想》"), std::string::npos) << shown;
}

// A game folder without its patcher gets the spare patcher beside the launcher, and with it
// the launcher's key: the copy then refuses what the launcher would refuse, an unsigned tree
// or another game's, and takes the genuine tree signed for this game (code 1).
TEST_F(WizardWithPatcher, TheSparePatcherTakesTheLaunchersKeyAlong) {
    const fs::path key = m_dir / "operator.pem";
    const ChildResult made = runChild({PUBLISH_PROGRAM, "keygen", key.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    writeFile(m_dir / "orben-update.pub", made.standardOutput);
    publish({"launcher", (m_dir / "launcher").string(), "http://127.0.0.1/Launcher/L.pak",
             server().string(), "--sign", key.string()});
    publish({"catalogue", (m_dir / "GameList.xml").string(), (m_dir / "RegionList.xml").string(),
             server().string(), "--sign", key.string()});
    writeFile(m_dir / "evil/bin/Anime_Lux_01.bin", "animation");
    writeFile(m_dir / "evil/bin/AnimeInfo_Lux_01.bin", "ATTACKER CONTENT");
    fs::remove(m_game / "Patcher");
    fs::copy_file(PATCHER_PROGRAM, m_dir / "1.pat");

    const struct {
        const char* what;
        std::vector<std::string> publishing;
        bool taken;
    } cases[] = {
        {"unsigned tree", {"patch", (m_dir / "evil").string(), server().string()}, false},
        {"another game's signed tree",
         {"patch", (m_dir / "release").string(), server().string(), "--sign", key.string(),
          "--game", "2"},
         false},
        {"this game's signed tree",
         {"patch", (m_dir / "release").string(), server().string(), "--sign", key.string(),
          "--game", "1"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish(c.publishing);
        m_ended.clear();
        StandardErrorFile boxes(m_dir / "boxes.txt");
        chooseGameAndRegion();
        boxes.text();
        EXPECT_EQ(readFile(m_game / "orben-update.pub"), made.standardOutput);
        EXPECT_EQ(readFile(m_game / "bin/AnimeInfo_Lux_01.bin"),
                  c.taken ? "the current edition" : "an older edition");
        EXPECT_EQ(m_ended,
                  c.taken ? std::vector<int>{} : std::vector<int>{LauncherCore::kExitFailure});
        m_view.reset();
    }
}

// The spare patcher takes all of the launcher's roots and its threshold along: a tree whose
// signing key only one of two roots certified is refused by the copy, as by the launcher,
// and one both certified is taken.
TEST_F(WizardWithPatcher, TheSparePatcherTakesTheRootsAndThresholdAlong) {
    std::vector<std::string> lines;
    for (const char* name : {"root1.pem", "root2.pem", "signing.pem"}) {
        const ChildResult made = runChild({PUBLISH_PROGRAM, "keygen", (m_dir / name).string()});
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
        lines.push_back(made.standardOutput.substr(0, made.standardOutput.find('\n')));
    }
    const std::string keyFile = lines[0] + "\n" + lines[1] + "\nthreshold 2\n";
    writeFile(m_dir / "orben-update.pub", keyFile);
    const auto certify = [&](const std::string& name, const std::vector<const char*>& roots) {
        std::vector<std::string> arguments{
            PUBLISH_PROGRAM, "certify", (m_dir / name).string(), "--signing-key", lines[2],
            "--key-edition", "1"};
        for (const char* root : roots)
            arguments.insert(arguments.end(), {"--root", (m_dir / root).string()});
        const ChildResult result = runChild(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        return (m_dir / name).string();
    };
    const std::string both = certify("both.dat", {"root1.pem", "root2.pem"});
    const std::string one = certify("one.dat", {"root1.pem"});
    const std::vector<std::string> signing{"--sign", (m_dir / "signing.pem").string(),
                                           "--certificate", both};
    const auto signedWith = [&signing](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), signing.begin(), signing.end());
        return arguments;
    };
    publish(signedWith({"launcher", (m_dir / "launcher").string(),
                        "http://127.0.0.1/Launcher/L.pak", server().string()}));
    publish(signedWith({"catalogue", (m_dir / "GameList.xml").string(),
                        (m_dir / "RegionList.xml").string(), server().string()}));
    fs::remove(m_game / "Patcher");
    fs::copy_file(PATCHER_PROGRAM, m_dir / "1.pat");

    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "certified by both roots" : "certified by one root");
        publish(
            signedWith({"patch", (m_dir / "release").string(), server().string(), "--game", "1"}));
        if (!taken)
            fs::copy_file(one, server() / "gm50/signing-key.dat",
                          fs::copy_options::overwrite_existing);
        m_ended.clear();
        StandardErrorFile boxes(m_dir / "boxes.txt");
        chooseGameAndRegion();
        boxes.text();
        EXPECT_EQ(readFile(m_game / "orben-update.pub"), keyFile);
        EXPECT_EQ(readFile(m_game / "bin/AnimeInfo_Lux_01.bin"),
                  taken ? "the current edition" : "an older edition");
        EXPECT_EQ(m_ended,
                  taken ? std::vector<int>{} : std::vector<int>{LauncherCore::kExitFailure});
        m_view.reset();
    }
}

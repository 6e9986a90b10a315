// The real ORBEN_Launcher program from its start to the wizard, against nginx on 127.0.0.1
// serving trees made by `publish launcher` and `publish catalogue`.

#include "common/SignedStatement.h"
#include "platform/Gbk.h"
#include "platform/Ini.h"
#include "tests/launcher/app/LauncherInstall.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ReferenceMd5.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The tests take this log line as the sign that the launcher has come through its start and
// reached the wizard.
const char* const kWizardShown = "开始选择游戏。";

// The text is converted to GBK so that its bytes agree with the encoding its XML header declares.
// Tests compare the installed file with this same result, byte for byte.
std::string gameList(const std::string& news) {
    return utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Gamelist><Games><News>" + news +
                     "</News><Game Code=\"3\"><Name>三国</Name><Stages>11110</Stages>"
                     "<RegKey>Software\\Tenlo\\Three</RegKey><RegValue>Path</RegValue>"
                     "<Regions><Region>一区</Region></Regions></Game></Games></Gamelist>\n");
}

// Only the name varies, so a call with another name yields a region list with a new digest while
// the game list can stay as it was.
std::string regionList(const std::string& name) {
    return utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Regionlist><Regions><Region>"
                     "<Name>" +
                     name +
                     "</Name><PIP>127.0.0.1</PIP><PPort>1</PPort></Region></Regions>"
                     "</Regionlist>\n");
}

// An installed launcher whose update server (nginx) publishes that very launcher and a
// catalogue.
class LauncherEndToEnd : public ::testing::Test {
protected:
    // Publishing the installed program itself makes the server's edition equal to the local one,
    // so a plain start finds no update to fetch. A test that wants one publishes another edition
    // afterwards.
    void SetUp() override {
        publish({"launcher", install.program().string(), packageUrl(), root.string()});
        publishCatalogue(gameList("http://127.0.0.1/news"), regionList("一区"));
        writePrivateProfileString("Launcher", "UpdateServer", server.host(),
                                  install.settingsPath());
    }

    std::string packageUrl() const {
        return "http://" + server.host() + "/Launcher/ORBEN_Launcher.pak";
    }

    void publish(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {PUBLISH_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ChildResult result = runChild(command);
        // A fatal assertion leaves only this helper, not the test that called it; in SetUp() it
        // still keeps the test body from running.
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }

    // The two source files lie beside the server's folder, not in it; the publish program puts
    // them into the served tree. Calling this again replaces the catalogue for the next start.
    void publishCatalogue(const std::string& games, const std::string& regions) {
        writeFile(install.root() / "GameList.xml", games);
        writeFile(install.root() / "RegionList.xml", regions);
        publish({"catalogue", (install.root() / "GameList.xml").string(),
                 (install.root() / "RegionList.xml").string(), root.string()});
    }

    // Starts the launcher, waits for the wizard and ends it.
    std::string runToWizard(const std::vector<std::string>& arguments = {}) {
        // The last run's log would show the wizard before this run has truncated it.
        fs::remove(install.folder() / "Log.htm");
        ChildProgram launcher(install.command(arguments), install.options());
        // EXPECT rather than ASSERT: the function returns a string, which a fatal assertion does
        // not allow, and the launcher is still stopped when the wizard never shows.
        EXPECT_TRUE(install.waitForLog(kWizardShown))
            << install.log() << launcher.standardErrorNow();
        launcher.stop(SIGKILL);
        return install.log();
    }

    // The program file of a child of `pid` whose path holds `part`, once one runs.
    static std::string waitForChildProgram(pid_t pid, const std::string& part, int seconds = 30) {
        // Polls all descendants of `pid` every 100 ms and returns an empty string when the time is
        // up, so callers have to check the result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            for (long child : descendantsOf(pid))
                if (const std::string program = programOf(child);
                    program.find(part) != std::string::npos)
                    return program;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }

    int setting(const char* section, const char* key) const {
        // The fallback -9 tells a missing key apart from -1, the value the launcher stores when no
        // game is chosen.
        return getPrivateProfileInt(section, key, -9, install.settingsPath());
    }

    // The order of these members matters: the folder has to exist before the server that serves
    // from it, and it is destroyed after that server.
    LauncherInstall install;
    fs::path root = install.root() / "server";
    // The comma expression creates the folder first and then passes its path on, so nginx finds
    // its root in place when it starts.
    NginxServer server{
        (fs::create_directories(install.root() / "server"), install.root() / "server")};
};

} // namespace

TEST_F(LauncherEndToEnd, FirstRunWithoutXmlFolderFetchesTheCatalogue) {
    const std::string log = runToWizard();
    EXPECT_EQ(readFile(install.folder() / "XML/GameList.xml"), gameList("http://127.0.0.1/news"));
    EXPECT_EQ(readFile(install.folder() / "XML/RegionList.xml"), regionList("一区"));
    for (const char* line :
         {"无更新参数，正常启动。", "经检查不需要进行更新。", "将游戏列表更新写入文件。",
          "将地区列表更新写入文件。", "XML文件解析完毕。"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // -1 shows that the key was written with no game chosen; a key never written would give -9.
    EXPECT_EQ(setting("Settings", "Game"), -1);
    EXPECT_NE(getPrivateProfileString("Settings", "LastRun", "", install.settingsPath()), "");
}

TEST_F(LauncherEndToEnd, NothingChangedFetchesNothingAndOnlyRegionsChangedFetchesRegions) {
    runToWizard();
    // Sets a choice by hand, so that the checks below can tell a start that keeps it (0) from one
    // that resets it (-1).
    writePrivateProfileString("Settings", "Game", "0", install.settingsPath());

    std::string log = runToWizard();
    EXPECT_NE(log.find("经检查游戏列表不需要进行更新。"), std::string::npos);
    EXPECT_NE(log.find("经检查区域不需要进行更新。"), std::string::npos);
    EXPECT_EQ(setting("Settings", "Game"), 0);

    // The game list is published again with the same bytes, so only the digest of the region list
    // differs from the installed one.
    publishCatalogue(gameList("http://127.0.0.1/news"), regionList("二区"));
    log = runToWizard();
    EXPECT_NE(log.find("经检查游戏列表不需要进行更新。"), std::string::npos);
    EXPECT_NE(log.find("将地区列表更新写入文件。"), std::string::npos);
    EXPECT_EQ(readFile(install.folder() / "XML/RegionList.xml"), regionList("二区"));
    EXPECT_EQ(setting("Settings", "Game"), -1) << "a replaced catalogue file resets the choice";
}

TEST_F(LauncherEndToEnd, SelfUpdateThroughRelauncherAndBack) {
    // The new edition is this launcher with a few more bytes: a different digest, still the
    // same program.
    const fs::path edition2 = install.root() / "ORBEN_Launcher.2";
    fs::copy_file(install.program(), edition2);
    {
        std::string bytes = readFile(edition2);
        // Bytes appended to an ELF program lie outside what its headers describe, so the system
        // loads and runs it as before.
        writeFile(edition2, bytes + "edition 2");
    }
    publish({"launcher", edition2.string(), packageUrl(), root.string()});

    ChildProgram launcher(install.command(), install.options());
    // The first process has to end by itself with 0; the wizard awaited next belongs to the
    // process started in its place.
    EXPECT_EQ(launcher.waitFor(kLauncherEnds), 0) << launcher.standardErrorNow();
    // Relauncher waits for it, replaces the program and starts it again with ID:.
    ASSERT_TRUE(install.waitForLog(kWizardShown))
        << install.log() << gbkToUtf8(readFile(install.folder() / "Update_Log.htm"));
    const std::string log = install.log();
    // This line shows that the program was started again with the argument that reports a finished
    // update, and the next one that the new edition does not update itself once more.
    EXPECT_NE(log.find("命令行有效，程序已更新。"), std::string::npos);
    EXPECT_NE(log.find("经检查不需要进行更新。"), std::string::npos);
    EXPECT_EQ(readFile(install.program()), readFile(edition2));
    EXPECT_FALSE(fs::exists(install.folder() / "Relauncher.exe"));
    // Exactly one process may run the program: none would mean the restart failed, two that the
    // old one stayed.
    EXPECT_EQ(processesRunning(install.program()).size(), 1u);
    launcher.stop(SIGKILL);
    // A killed process that is not our child lingers a moment before the kernel drops it.
    for (int i = 0; i < 100 && !processesRunning(install.program()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above gives up after 100 x 50 ms = 5 s, so a process that survives the stop fails
    // here instead of hanging the test.
    EXPECT_TRUE(processesRunning(install.program()).empty());
}

TEST_F(LauncherEndToEnd, NoServerEndsWithMinusOneAfterItsMessage) {
    // Points the launcher at a free port of this machine, so the connection is refused at once and
    // no outside network is involved.
    writePrivateProfileString("Launcher", "UpdateServer",
                              "127.0.0.1:" + std::to_string(freeLoopbackPort()),
                              install.settingsPath());
    ChildProgram launcher(install.command(), install.options());
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(launcher.waitFor(kLauncherEnds), 255);
    EXPECT_NE(launcher.standardErrorNow().find("错误: 更新检查失败！"), std::string::npos)
        << launcher.standardErrorNow();
    EXPECT_FALSE(fs::exists(install.folder() / "XML"));
}

TEST_F(LauncherEndToEnd, BrokenGameListEndsWithOne) {
    // A complete run first, so that the broken list meets an installation that already holds a
    // good one.
    runToWizard();
    writeFile(root / "Launcher/GameList.xml", "<Gamelist><Games>");
    const auto digest = [](const fs::path& file) { return referenceMd5OfFile(file); };
    // The digests are taken after the list was replaced, game list first and region list second.
    // The launcher therefore sees a changed file whose digest is right, and the failure comes from
    // parsing it, not from the digest check.
    writeFile(root / "Launcher/xml_md5.dat", digest(root / "Launcher/GameList.xml") + "\n" +
                                                 digest(root / "Launcher/RegionList.xml") + "\n");
    ChildProgram launcher(install.command(), install.options());
    EXPECT_EQ(launcher.waitFor(kLauncherEnds), 1) << launcher.standardErrorNow();
    EXPECT_NE(install.log().find("无法读取游戏列表文件："), std::string::npos);
}

TEST_F(LauncherEndToEnd, ACatalogueNestedTooDeepEndsWithOneAtEveryStartNeverACrash) {
    runToWizard();
    std::string nested = "<Gamelist>";
    // 200000 levels are far beyond the 64 that the expected message names, and deep enough to
    // exhaust the stack of a parser that recursed without a limit.
    for (int i = 0; i < 200000; ++i)
        nested += "<Games>";
    writeFile(root / "Launcher/GameList.xml", nested);
    const auto digest = [](const fs::path& file) { return referenceMd5OfFile(file); };
    writeFile(root / "Launcher/xml_md5.dat", digest(root / "Launcher/GameList.xml") + "\n" +
                                                 digest(root / "Launcher/RegionList.xml") + "\n");
    for (const char* start : {"first", "second"}) {
        // Without this, the message of the first start could satisfy the check made for the
        // second.
        fs::remove(install.folder() / "Log.htm");
        ChildProgram launcher(install.command(), install.options());
        EXPECT_EQ(launcher.waitFor(kLauncherEnds), 1) << start << " start\n"
                                                      << launcher.standardErrorNow();
        EXPECT_NE(install.log().find("无法读取游戏列表文件：elements nested deeper than 64"),
                  std::string::npos)
            << start << " start\n"
            << install.log();
    }
    // The second start found the file already in place, digest and all.
    EXPECT_NE(install.log().find("经检查游戏列表不需要进行更新。"), std::string::npos);
}

// In XML, &#10; is a line break that survives in an attribute, where a plain one would become a
// space. Put unchecked into a section name such as "Game3Settings", this Code would write the
// lines [Game1], [Launcher], UpdateServer= with the other address, and [xSettings]. The second
// game is well formed and has to carry the launcher to its wizard.
TEST_F(LauncherEndToEnd, AGameCodeHoldingSettingsLinesIsSkippedAndWritesNothing) {
    const std::string hostile = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    publishCatalogue(
        utf8ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<Gamelist><Games><News>n</News>"
                  "<Game Code=\"1]&#10;[Launcher]&#10;UpdateServer=" +
                  hostile +
                  "&#10;[x\"><Name>恶意</Name><Stages>11110</Stages>"
                  "<Regions><Region>一区</Region></Regions></Game>"
                  "<Game Code=\"3\"><Name>三国</Name><Stages>11110</Stages>"
                  "<Regions><Region>一区</Region></Regions></Game></Games></Gamelist>\n"),
        regionList("一区"));
    const std::string log = runToWizard();
    EXPECT_NE(log.find("游戏《恶意》的Code"), std::string::npos) << log;
    EXPECT_NE(log.find("已跳过该游戏"), std::string::npos) << log;
    const std::string settings = readFile(install.settingsPath());
    // First and last occurrence being the same means there is no second such section. Two misses
    // would compare equal too; the check of UpdateServer below rules that out.
    EXPECT_EQ(settings.find("[Launcher]"), settings.rfind("[Launcher]")) << settings;
    EXPECT_EQ(settings.find(hostile), std::string::npos) << settings;
    EXPECT_EQ(getPrivateProfileString("Launcher", "UpdateServer", "", install.settingsPath()),
              server.host());
}

TEST_F(LauncherEndToEnd, SecondCopyEndsWithZeroAndLeavesTheFirstAlone) {
    ChildProgram first(install.command(), install.options());
    ASSERT_TRUE(install.waitForLog(kWizardShown)) << first.standardErrorNow();
    // Taken only once the wizard is up, when the first copy has finished logging its start; later
    // lines of its own would spoil the comparison.
    const std::string firstLog = readFile(install.folder() / "Log.htm");

    ChildProgram second(install.command(), install.options());
    EXPECT_EQ(second.waitFor(kLauncherEnds), 0);
    EXPECT_NE(
        second.standardErrorNow().find("本程序已有一个副本在运行，\n请用快捷键CTRL + 星号呼出！"),
        std::string::npos)
        << second.standardErrorNow();
    // Equal bytes prove that the second copy neither truncated the shared log nor added to it.
    EXPECT_EQ(readFile(install.folder() / "Log.htm"), firstLog);
    EXPECT_FALSE(first.waitFor(std::chrono::milliseconds(0))) << "the first copy runs on";
}

TEST_F(LauncherEndToEnd, GameNumberUsesOnlyItsOwnSection) {
    runToWizard({"game:3"});
    EXPECT_NE(getPrivateProfileString("Game3Settings", "LastRun", "", install.settingsPath()), "");
    // The default "none" shows that the key is absent, which an empty default could not tell from
    // an empty value.
    EXPECT_EQ(getPrivateProfileString("Settings", "LastRun", "none", install.settingsPath()),
              "none");
    EXPECT_EQ(setting("Game3Settings", "Game"), -1);
}

// The launcher is one file: copied alone into a folder, it shows its news with the browser it
// carries, started from a sealed memory file. Nothing of it is placed on disk, and a program
// planted where one was once kept is never run.
TEST_F(LauncherEndToEnd, AloneInAFolderItStartsTheNewsBrowserItCarries) {
    ASSERT_FALSE(fs::exists(install.folder() / "NewsBrowser"));
    const std::string module = readFile(NEWS_BROWSER);
    const fs::path cache = install.root() / "tmp/orben-launcher";
    // The planted file carries the digest of the real browser in its name, so a lookup by name
    // alone would take it for the genuine one.
    const fs::path planted = cache / ("news-" + sha256Hex(module));
    fs::create_directories(cache);
    fs::permissions(cache, fs::perms::owner_all);
    writeFile(planted, "#!/bin/sh\nsleep 60\n");
    fs::permissions(planted, fs::perms::owner_all);

    ChildProgram launcher(install.command(), install.options());
    ASSERT_TRUE(install.waitForLog(kWizardShown)) << install.log() << launcher.standardErrorNow();
    const std::string program = waitForChildProgram(launcher.pid(), "orben-news-browser");
    // Linux names the program of a process started from a memory file "/memfd:" plus the file's
    // name, so this prefix rules out a program run from a folder.
    EXPECT_EQ(program.rfind("/memfd:orben-news-browser", 0), 0u) << launcher.standardErrorNow();
    // The helper returned only the path, so the pid is looked up again. Should several processes
    // share that program, any of them serves for the comparison.
    long browser = 0;
    for (long child : descendantsOf(launcher.pid()))
        if (programOf(child) == program)
            browser = child;
    ASSERT_NE(browser, 0);
    // Reading this link yields the bytes of the program being run, so it has to happen before the
    // launcher is stopped.
    EXPECT_EQ(readFile("/proc/" + std::to_string(browser) + "/exe"), module);
    launcher.stop(SIGKILL);
    EXPECT_EQ(readFile(planted), "#!/bin/sh\nsleep 60\n");
    // The one entry is the planted file; a browser unpacked into this folder would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
}

// Confirming a region: the summary, the region's values, and the game's patcher run as a
// real child process in the game folder (scripts that record their arguments, and the real
// Patcher against a tree made by `publish patch` on nginx).

#include "launcher/core/Catalogue.h"
#include "launcher/core/LauncherCore.h"
#include "platform/Ini.h"
#include "platform/Registry.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A game "幻想" (code 1) installed in "game", chosen, with the region "一区" about to be
// confirmed. The game's patcher is a script that appends "HOST|PORT|FOLDER" to "calls" in
// the launcher folder and ends with the code written in "exitcode".
class PatcherRun : public ::testing::Test {
protected:
    void SetUp() override { prepare("Patcher", "patch host", "8080"); }

    // Returns void because ASSERT macros need it; a fatal failure here, reached through SetUp,
    // also keeps the test body from running. The install path is in the registry before the game
    // is selected.
    void prepare(const std::string& patchExe, const std::string& pip, const std::string& pport) {
        fs::create_directories(install);
        ASSERT_EQ(registry::createKey("Software\\Tenlo\\Fantasy"), registry::Result::Ok);
        ASSERT_EQ(registry::writeString("Software\\Tenlo\\Fantasy", "Path", install.string()),
                  registry::Result::Ok);
        TestGame game{"1", "幻想"};
        game.regKey = "Software\\Tenlo\\Fantasy";
        game.patchExe = patchExe;
        game.regions = {"一区"};
        // Two billing servers and two argument entries, so that a wrong pick shows: confirming the
        // region with game code 1 must give b1 with port 7000 and "-r1", not b2 or "-r2".
        writeCatalogue(gameListXml({game}, ""), regionListXml({{"一区",
                                                                pip,
                                                                pport,
                                                                {{"b1", 7000}, {"b2", 7001}},
                                                                {{"1", "-r1"}, {"2", "-r2"}}}}));
        ASSERT_FALSE(loadCatalogue(core.state()));
        core.state().choices.selectedGameName = "幻想";
        ASSERT_TRUE(core.SelectGame(list));
        core.state().choices.selectedRegionName = "一区";
        // Starts at 1, on file and in memory, so that the failure tests can tell a selection that
        // was kept from one that was reset to 0.
        core.settings().write("AutoSelect", 1);
        core.settings().readChoices(core.state().choices);
    }

    // The script reads "exitcode" when it runs, so a test can change the outcome between runs
    // without writing the script again. Because it appends to "calls", a second start would show
    // as a second line.
    void writePatcher(const fs::path& path) {
        writeScript(path, "echo \"$1|$2|$(pwd)\" >> '" + (folder / "calls").string() +
                              "'\nexit $(cat '" + (folder / "exitcode").string() + "')\n");
    }

    std::string calls() const {
        return fs::exists(folder / "calls") ? readFile(folder / "calls") : std::string();
    }

    // Declared first because members are initialised in order: both install and core take their
    // paths from folder. Destruction runs the other way, so core is gone before folder.
    LauncherFolder folder;
    fs::path install = folder / "game";
    LauncherCore core{folder.settingsPath()};
    RecordingList list;
    RecordingPrompt prompt;
};

} // namespace

TEST_F(PatcherRun, DoneGoesOnToTheLoginAndRunsOncePerGame) {
    writePatcher(install / "Patcher");
    writeFile(folder / "exitcode", "100");

    // An empty optional means that the launcher goes on; a value is the exit code it must end
    // with. 100 is the patcher's code for done.
    EXPECT_EQ(core.RunPatcher(list, prompt), std::nullopt);

    EXPECT_EQ(list.texts(), (std::vector<std::string>{"您现在的选择是：", "游戏：幻想",
                                                      "区域：一区", "如果不正确请返回上一步"}));
    EXPECT_EQ(list.items[1].gameIcon, 1);
    const LauncherState& state = core.state();
    EXPECT_EQ(state.login.billingServerAddress, "b1");
    EXPECT_EQ(state.login.billingServerPort, 7000);
    EXPECT_EQ(state.choices.patchServerAddress, "patch host");
    EXPECT_EQ(state.choices.patchServerPort, "8080");
    // The fixture gave only the region's name, so the index 0 was looked up while confirming. It
    // is also saved, and the default of -9 below keeps a missing key from passing as 0.
    EXPECT_EQ(state.choices.selectedRegionIndex, 0);
    EXPECT_EQ(state.choices.clientArgs, "-r1");
    EXPECT_EQ(getPrivateProfileInt("Settings", "Region", -9, folder.settingsPath()), 0);
    // The host with a blank arrives as one argument; the patcher runs in the game folder.
    EXPECT_EQ(calls(), "patch host|8080|" + install.string() + "\n");
    EXPECT_TRUE(state.catalogue.games[0].patchedThisRun);
    EXPECT_TRUE(prompt.boxes.empty());

    // The first run set patchedThisRun, so this one confirms the region again but starts no
    // patcher: "calls" still holds one line.
    EXPECT_EQ(core.RunPatcher(list, prompt), std::nullopt);
    EXPECT_EQ(calls(), "patch host|8080|" + install.string() + "\n") << "not run again";
    const std::string log = folder.log();
    EXPECT_NE(log.find("用户选择了地区：一区"), std::string::npos);
    EXPECT_NE(log.find("游戏更新完毕。"), std::string::npos);
}

TEST_F(PatcherRun, ThePlayersDownloadCapIsHandedToThePatcher) {
    // Prints each argument followed by a bar, then ends the line. Unlike the fixture's script,
    // which shows just the first two, this reveals an extra or missing argument.
    writeScript(install / "Patcher", "printf '%s|' \"$@\" >> '" + (folder / "calls").string() +
                                         "'\necho >> '" + (folder / "calls").string() +
                                         "'\nexit 100\n");
    // The empty value writes nothing, so the first pass runs with no MaxDownloadKBps key at all.
    // Missing, 0 and -5 must add no argument; only 64 becomes --max-download-kbps=64.
    for (const char* value : {"", "0", "-5", "64"}) {
        if (*value) {
            ASSERT_TRUE(writePrivateProfileString("Launcher", "MaxDownloadKBps", value,
                                                  folder.settingsPath()));
        }
        // A successful run sets this flag, and with it set the next pass would not start the
        // patcher and would add no line.
        core.state().catalogue.games[0].patchedThisRun = false;
        EXPECT_EQ(core.RunPatcher(list, prompt), std::nullopt) << value;
    }
    EXPECT_EQ(calls(), "patch host|8080|GAME:1|\n"
                       "patch host|8080|GAME:1|\n"
                       "patch host|8080|GAME:1|\n"
                       "patch host|8080|GAME:1|--max-download-kbps=64|\n");
}

TEST_F(PatcherRun, FailuresEndTheLauncherWithTheirMessage) {
    writePatcher(install / "Patcher");
    // Even 0, the usual code for success, is a failure here: it gets the same message as 255,
    // while 101 has a message of its own naming the game.
    const struct {
        const char* code;
        const char* box;
        const char* log;
    } cases[] = {
        {"101", "错误: 游戏《幻想》更新过程中遇到错误！\n请检查后重试或向客服人员报告。",
         "游戏更新过程中遇到错误！"},
        {"255", "错误: 不正确的游戏更新程序或未知错误！", "不正确的游戏更新程序或未知错误！"},
        {"0", "错误: 不正确的游戏更新程序或未知错误！", "不正确的游戏更新程序或未知错误！"},
    };
    for (const auto& c : cases) {
        writeFile(folder / "exitcode", c.code);
        // The prompt keeps adding to its list, so without this the second case would find two
        // boxes instead of one.
        prompt.boxes.clear();
        EXPECT_EQ(core.RunPatcher(list, prompt), LauncherCore::kExitFailure) << c.code;
        EXPECT_EQ(prompt.boxes, std::vector<std::string>{c.box}) << c.code;
        // The flag must stay false after a failure; the next case relies on it to have the patcher
        // started again.
        EXPECT_FALSE(core.state().catalogue.games[0].patchedThisRun);
        EXPECT_NE(folder.log().find(c.log), std::string::npos);
    }
    EXPECT_EQ(core.state().choices.AutoSelect, 1) << "a patcher that ran keeps the selection";
}

TEST_F(PatcherRun, MissingPatcherIsCopiedFromTheSpareFile) {
    // The spare lies in the launcher folder, not the game folder, and its name is the game's code,
    // 1, with ".pat".
    writePatcher(folder / "1.pat");
    writeFile(folder / "exitcode", "100");
    ASSERT_FALSE(fs::exists(install / "Patcher"));

    EXPECT_EQ(core.RunPatcher(list, prompt), std::nullopt);
    EXPECT_EQ(readFile(install / "Patcher"), readFile(folder / "1.pat"));
    // The bytes alone are not enough: without the owner's execute bit the copy could not be
    // started as a program.
    EXPECT_NE(fs::status(install / "Patcher").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(calls(), "patch host|8080|" + install.string() + "\n");
}

TEST_F(PatcherRun, NoPatcherAndNoSpareFileResetsTheSelection) {
    // Neither install/Patcher nor 1.pat exists. Unlike a patcher that ran and failed, this also
    // drops the selection: AutoSelect becomes 0 on file and Game becomes -1 in memory.
    EXPECT_EQ(core.RunPatcher(list, prompt), LauncherCore::kExitFailure);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    EXPECT_EQ(prompt.boxes[0],
              "错误: 无法操作游戏《幻想》的目录！\n请检查您是否有此权限以及客户端是否完整，\n否则"
              "更新无法进行。\n若您更改过此游戏的路径，请重新启动客户端并添加游戏。");
    EXPECT_EQ(getPrivateProfileInt("Settings", "AutoSelect", -9, folder.settingsPath()), 0);
    EXPECT_EQ(core.state().choices.Game, -1);
    EXPECT_NE(folder.log().find("无法操作目标文件目录！"), std::string::npos);
}

// Does not use the fixture, because each name needs a new folder and core: a "ran" file left by
// one name would spoil the check for the next.
TEST(PatcherRunNames, APatcherNamedOutsideTheGameFolderIsNotStarted) {
    for (const char* name : {"../Patcher", "/bin/true", "bin/../../Patcher"}) {
        LauncherFolder folder;
        const fs::path install = folder / "game";
        // "bin" has to exist for "bin/../../Patcher" to resolve. It goes into bin, back to game,
        // then up to the launcher folder, where a script that would run is waiting; "../Patcher"
        // reaches the same script.
        fs::create_directories(install / "bin");
        writeScript(folder / "Patcher", "touch '" + (folder / "ran").string() + "'\nexit 100\n");
        ASSERT_EQ(registry::createKey("Software\\G"), registry::Result::Ok);
        ASSERT_EQ(registry::writeString("Software\\G", "Path", install.string()),
                  registry::Result::Ok);
        TestGame game{"1", "幻想"};
        game.regKey = "Software\\G";
        game.patchExe = name;
        writeCatalogue(gameListXml({game}, ""), regionListXml({{"一区", "h", "1", {}, {}}}));
        LauncherCore core(folder.settingsPath());
        ASSERT_FALSE(loadCatalogue(core.state()));
        RecordingList list;
        RecordingPrompt prompt;
        core.state().choices.selectedGameName = "幻想";
        ASSERT_TRUE(core.SelectGame(list));
        core.state().choices.selectedRegionName = "一区";

        EXPECT_EQ(core.RunPatcher(list, prompt), LauncherCore::kExitFailure) << name;
        // The text matters as much as the exit code. /bin/true leaves no "ran" file, but had it
        // been started, its exit code 0 would have brought up the unknown-error box instead of
        // this one.
        EXPECT_EQ(
            prompt.boxes,
            std::vector<std::string>{"错误: 游戏《幻想》更新程序启动失败！\n请确认更新程序存在于该"
                                     "游戏目录下。"})
            << name;
        EXPECT_FALSE(fs::exists(folder / "ran")) << name;
    }
}

TEST_F(PatcherRun, TheRealPatcherBringsTheGameUpToDate) {
    // The release covers three situations: a file the game already has unchanged, one it has in an
    // older edition, and one it lacks. The last two are read back after the run.
    const fs::path release = folder / "release";
    writeFile(release / "bin/Anime_Lux_01.bin", "animation");
    writeFile(release / "bin/AnimeInfo_Lux_01.bin", "the current edition");
    writeFile(release / "data/new.map", "a map");
    const ChildResult published =
        runChild({PUBLISH_PROGRAM, "patch", release.string(), (folder / "server").string()});
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    NginxServer server(folder / "server");

    writeFile(install / "bin/Anime_Lux_01.bin", "animation");
    writeFile(install / "bin/AnimeInfo_Lux_01.bin", "an older edition");
    fs::copy_file(PATCHER_PROGRAM, install / "Patcher");
    // The server's address is known only once it is running, so it replaces the fixture's "patch
    // host" and 8080 in the loaded catalogue. This must come before RunPatcher, which hands the
    // region's values to the patcher.
    core.state().catalogue.regions[0].PIP = server.host();
    core.state().catalogue.regions[0].PPort = std::to_string(server.port());

    EXPECT_EQ(core.RunPatcher(list, prompt), std::nullopt) << folder.log();
    EXPECT_EQ(readFile(install / "bin/AnimeInfo_Lux_01.bin"), "the current edition");
    EXPECT_EQ(readFile(install / "data/new.map"), "a map");
    EXPECT_TRUE(core.state().catalogue.games[0].patchedThisRun);
}

// Install folders in the registry store, the game list, choosing, adding and removing games.

#include "launcher/core/Catalogue.h"
#include "launcher/core/LauncherCore.h"
#include "platform/Ini.h"
#include "platform/Registry.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Keys and marker file are derived from the code, so games in one test do not share a registry
// location or get recognised by each other's files.
TestGame game(const std::string& code, const std::string& name) {
    TestGame result{code, name};
    result.regKey = "Software\\Tenlo\\Game" + code;
    result.oldRegKey = "Software\\Old\\Game" + code;
    result.oldRegValue = "Folder";
    result.speFile = "game" + code + ".spe";
    result.regions = {"一区", "二区"};
    return result;
}

// The key must exist before a value is written to it. A failed ASSERT leaves only this helper, and
// the calling test goes on with the failure recorded.
void setFolder(const std::string& key, const std::string& value, const std::string& folder) {
    ASSERT_EQ(registry::createKey(key), registry::Result::Ok);
    ASSERT_EQ(registry::writeString(key, value, folder), registry::Result::Ok);
}

// Loads a catalogue of the given games into a fresh core.
void load(LauncherCore& core, const std::vector<TestGame>& games) {
    writeCatalogue(gameListXml(games, ""), regionListXml({{"一区", "p", "1", {}, {}}}));
    // Loading also looks up the install folders, so a test has to set up its registry entries
    // before it calls this.
    ASSERT_FALSE(loadCatalogue(core.state()));
}

} // namespace

TEST(InstalledGames, RegistryLocationsAndTheMigration) {
    LauncherFolder folder;
    // 1: new location; 2: new key without the value, old location set (not consulted);
    // 3: only the old location (migrated); 4: nothing.
    setFolder("Software\\Tenlo\\Game1", "Path", "/games/one");
    ASSERT_EQ(registry::createKey("Software\\Tenlo\\Game2"), registry::Result::Ok);
    setFolder("Software\\Old\\Game2", "Folder", "/games/two-old");
    setFolder("Software\\Old\\Game3", "Folder", "/games/three");

    LauncherCore core(folder.settingsPath());
    load(core, {game("1", "一"), game("2", "二"), game("3", "三"), game("4", "四")});
    const LauncherState& state = core.state();

    EXPECT_TRUE(state.catalogue.games[0].installed);
    // The flag marks games recorded during this run. Game 1 was already at its new location, while
    // game 3 below was moved there by this load and has it set.
    EXPECT_FALSE(state.catalogue.games[0].registeredThisRun);
    EXPECT_EQ(state.installed.installPaths[0], "/games/one");
    EXPECT_FALSE(state.catalogue.games[1].installed);
    // The new key exists, and that alone rules out the old location: nothing is copied from it,
    // and the value stays missing.
    EXPECT_FALSE(registry::readString("Software\\Tenlo\\Game2", "Path"));
    EXPECT_TRUE(state.catalogue.games[2].installed);
    EXPECT_TRUE(state.catalogue.games[2].registeredThisRun);
    EXPECT_EQ(state.installed.installPaths[2], "/games/three");
    // Migration writes the folder to the new location as well as to memory, so the next start
    // finds it there.
    EXPECT_EQ(registry::readString("Software\\Tenlo\\Game3", "Path"), "/games/three");
    EXPECT_FALSE(state.catalogue.games[3].installed);
}

TEST(InstalledGames, ListShowsInstalledGamesAndPreselects) {
    LauncherFolder folder;
    setFolder("Software\\Tenlo\\Game1", "Path", "/g1");
    setFolder("Software\\Tenlo\\Game9", "Path", "/g9");
    setFolder("Software\\Tenlo\\Game3", "Path", "/g3");
    LauncherCore core(folder.settingsPath());
    load(core, {game("1", "一"), game("2", "二"), game("9", "九"), game("3", "三")});
    LauncherState& state = core.state();

    RecordingList list;
    // The command line names a game by code, not by position: code 3 is at index 3 in the
    // catalogue but at 2 in the list, because game 2 is not installed and is left out.
    state.choices.commandLineGameNumber = 3;
    core.FillGameList(list);
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"一", "九", "三"}));
    // The icon number is the game's code; the second row shows 9, not its position.
    EXPECT_EQ(list.items[0].gameIcon, 1);
    EXPECT_EQ(list.items[1].gameIcon, 9);
    EXPECT_EQ(list.selected, 2) << "GAME:3 preselects the game with code 3";

    // The command line still asks for game 3, so this shows which of the two wins.
    state.choices.GameList = 1;
    core.FillGameList(list);
    EXPECT_EQ(list.selected, 1) << "the remembered list position wins";

    // The catalogue has four games, so 4 is the first value out of range. With the command-line
    // game cleared too, nothing is left to preselect.
    state.choices.GameList = 4; // not less than the game count
    state.choices.commandLineGameNumber = -1;
    core.FillGameList(list);
    EXPECT_EQ(list.selected, -1);
}

TEST(InstalledGames, SelectGameRemembersItAndListsItsRegions) {
    LauncherFolder folder;
    // This folder ends in a backslash and the next one does not. Both must give a program path
    // with exactly one before game.exe.
    setFolder("Software\\Tenlo\\Game5", "Path", "/games/five\\");
    setFolder("Software\\Tenlo\\Game6", "Path", "/games/six");
    LauncherCore core(folder.settingsPath());
    load(core, {game("5", "五"), game("6", "六")});
    LauncherState& state = core.state();
    // The remembered region position, which SelectGame uses to preselect the second region for
    // both games.
    state.choices.RegionList = 1;

    RecordingList list;
    for (const auto& [name, index, path] : {std::tuple{"五", 0, "/games/five\\game.exe"},
                                            std::tuple{"六", 1, "/games/six\\game.exe"}}) {
        state.choices.selectedGameName = name;
        ASSERT_TRUE(core.SelectGame(list));
        EXPECT_EQ(state.choices.selectedGameIndex, index);
        EXPECT_EQ(state.choices.Game, index);
        // The default of -9 cannot be mistaken for a stored index, so the choice must really have
        // reached the settings file.
        EXPECT_EQ(getPrivateProfileInt("Settings", "Game", -9, folder.settingsPath()), index);
        EXPECT_EQ(state.choices.clientProgramPath, path);
        // The same two names in the second round show that the list is filled afresh and not added
        // to.
        EXPECT_EQ(list.texts(), (std::vector<std::string>{"一区", "二区"}));
        EXPECT_EQ(list.selected, 1);
    }
    // Code and index are kept apart: the last game chosen has code 6 but index 1.
    EXPECT_EQ(state.choices.selectedGameCode, 6);
    EXPECT_EQ(state.choices.patchExe, "Patcher");
    EXPECT_EQ(state.choices.configExe, "config.exe");
    EXPECT_EQ(state.choices.createUrl, "http://example.invalid/new");
    EXPECT_NE(folder.log().find("用户选择了游戏：六"), std::string::npos);

    state.choices.selectedGameName = "无此游戏";
    EXPECT_FALSE(core.SelectGame(list));
    // An unknown name changes nothing, and the game chosen before stays selected.
    EXPECT_EQ(state.choices.selectedGameIndex, 1);
}

TEST(InstalledGames, AddGameFromFolderResults) {
    LauncherFolder folder;
    const fs::path gameFolder = folder / "新游戏";
    fs::create_directories(gameFolder);
    // The marker is looked up without regard to case, as the catalogue says game2.spe, and being
    // there is enough: the file is empty.
    writeFile(gameFolder / "GAME2.SPE", "");
    writeFile(gameFolder / "game3.spe", "");
    setFolder("Software\\Tenlo\\Game1", "Path", "/installed/one");

    LauncherCore core(folder.settingsPath());
    load(core, {game("1", "一"), game("2", "二"), game("3", "三")});
    LauncherState& state = core.state();
    RecordingList list;
    RecordingPrompt prompt;

    // Empty folder: nothing found.
    fs::create_directories(folder / "empty");
    core.AddGameFromFolder((folder / "empty").string(), list, prompt);
    // Two matching games: the first not yet installed one is added.
    core.AddGameFromFolder(gameFolder.string(), list, prompt);
    EXPECT_TRUE(state.catalogue.games[1].installed);
    EXPECT_TRUE(state.catalogue.games[1].registeredThisRun);
    // The path in memory gets a closing backslash, while the registry keeps the folder as it was
    // given. Further down a folder that ends in "/" is taken over without one.
    EXPECT_EQ(state.installed.installPaths[1], gameFolder.string() + "\\");
    EXPECT_EQ(registry::readString("Software\\Tenlo\\Game2", "Path"), gameFolder.string());
    EXPECT_FALSE(state.catalogue.games[2].installed);
    EXPECT_EQ(list.texts(), (std::vector<std::string>{"一", "二"}));

    // The already installed game earlier in the order asks; No keeps everything.
    writeFile(gameFolder / "game1.spe", "");
    prompt.answers = {MessageBoxAnswer::No};
    core.AddGameFromFolder(gameFolder.string(), list, prompt);
    EXPECT_EQ(registry::readString("Software\\Tenlo\\Game1", "Path"), "/installed/one");
    EXPECT_EQ(state.installed.installPaths[0], "/installed/one");

    prompt.answers = {MessageBoxAnswer::Yes};
    core.AddGameFromFolder(gameFolder.string() + "/", list, prompt);
    EXPECT_EQ(registry::readString("Software\\Tenlo\\Game1", "Path"), gameFolder.string() + "/");
    EXPECT_EQ(state.installed.installPaths[0], gameFolder.string() + "/");

    const std::string question =
        "提示: 在新目录发现的游戏已存在于列表中，\n您希望更改游戏路径到新的位置吗？";
    // Four calls give six boxes: one for the empty folder, one for the added game, and a question
    // with its outcome for each of the last two.
    EXPECT_EQ(prompt.boxes, (std::vector<std::string>{
                                "错误: 此目录不包含任何本系统支持的新游戏！",
                                "成功: 成功填加游戏《二》！",
                                question,
                                "错误: 游戏《一》已在列表中！",
                                question,
                                "成功: 游戏《一》已路径成功更新！",
                            }));
    for (MessageOwner owner : prompt.owners)
        EXPECT_EQ(owner, MessageOwner::Wizard);
    const std::string log = folder.log();
    for (const char* line : {"用户选择手工填加游戏。", "用户提供的目录不合法！",
                             "用户填加了游戏：二", "该游戏已经添加！", "游戏目录更改！"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(InstalledGames, AFolderWhoseGameCannotBeRecordedSaysSo) {
    LauncherFolder folder;
    writeFile(folder / "game1.spe", "");
    TestGame broken = game("1", "一");
    broken.regKey = ""; // nowhere to record the folder
    LauncherCore core(folder.settingsPath());
    load(core, {broken});
    RecordingList list;
    RecordingPrompt prompt;
    core.AddGameFromFolder(folder.path().string(), list, prompt);
    // Finding the marker is not enough: a game whose folder could not be recorded does not count
    // as installed.
    EXPECT_FALSE(core.state().catalogue.games[0].installed);
    ASSERT_EQ(prompt.boxes.size(), 1u);
    // rfind from position 0 tests how the message begins, so more text may follow.
    EXPECT_EQ(prompt.boxes[0].rfind("错误: 无法记录游戏《一》的目录！", 0), 0u);
}

TEST(InstalledGames, RemoveGameDeletesTheKeyAndMigrationFindsItAgain) {
    LauncherFolder folder;
    setFolder("Software\\Tenlo\\Game1", "Path", "/g1");
    setFolder("Software\\Old\\Game1", "Folder", "/g1-old");
    setFolder("Software\\Tenlo\\Game2", "Path", "/g2");
    {
        LauncherCore core(folder.settingsPath());
        load(core, {game("1", "一"), game("2", "二")});
        // AutoSelect goes through the settings file into the choices. Game is set after that, so
        // the reading cannot replace it.
        core.settings().write("AutoSelect", 1);
        core.settings().readChoices(core.state().choices);
        core.state().choices.Game = 0;
        RecordingList list;
        RecordingPrompt prompt;

        // This is the game at index 1, while index 0 is remembered, so automatic selection must
        // survive its removal.
        core.RemoveGame("二", list, prompt);
        EXPECT_EQ(core.state().choices.AutoSelect, 1) << "not the remembered game";
        core.RemoveGame("一", list, prompt);
        EXPECT_EQ(core.state().choices.AutoSelect, 0) << "the remembered game was removed";
        EXPECT_EQ(core.state().choices.Game, -1);

        // Removal deletes the whole key and not just its value. Were the empty key left behind,
        // the old location would not be consulted at the next load.
        EXPECT_FALSE(registry::keyExists("Software\\Tenlo\\Game1"));
        EXPECT_TRUE(registry::keyExists("Software\\Old\\Game1"));
        EXPECT_TRUE(list.items.empty());
        EXPECT_EQ(core.state().installed.installPaths[0], "");
        EXPECT_EQ(prompt.boxes, (std::vector<std::string>{"成功: 成功移除游戏《二》！",
                                                          "成功: 成功移除游戏《一》！"}));
        EXPECT_NE(folder.log().find("已经移除注册表项。"), std::string::npos);
    }
    // A second core on the same settings and registry plays the next start. Game 1 comes back from
    // its old location, while game 2 has none and stays removed.
    LauncherCore next(folder.settingsPath());
    load(next, {game("1", "一"), game("2", "二")});
    EXPECT_TRUE(next.state().catalogue.games[0].installed);
    EXPECT_EQ(next.state().installed.installPaths[0], "/g1-old");
    EXPECT_FALSE(next.state().catalogue.games[1].installed);
}

TEST(InstalledGames, NamesFromTheCatalogueAreEscapedInTheLog) {
    LauncherFolder folder;
    setFolder("Software\\Tenlo\\Game7", "Path", "/games/seven");
    LauncherCore core(folder.settingsPath());
    // The XML file carries the name escaped; the catalogue holds it as plain text.
    load(core, {game("7", "&lt;svg/onload=x&gt;&amp;")});
    RecordingList list;
    // The choice is made by the plain name, as the list shows it; escaping belongs to the log
    // alone.
    core.state().choices.selectedGameName = "<svg/onload=x>&";
    ASSERT_TRUE(core.SelectGame(list));
    const std::string log = folder.log();
    EXPECT_NE(log.find("用户选择了游戏：&lt;svg/onload=x&gt;&amp;"), std::string::npos) << log;
    EXPECT_EQ(log.find("<svg"), std::string::npos);
}

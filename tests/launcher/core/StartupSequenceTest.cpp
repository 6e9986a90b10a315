// The whole start-up against nginx with a recording host: what the player sees in which
// order, the exit codes of the failures and the automatic selection.

#include "launcher/core/StartupSequence.h"
#include "platform/Ini.h"
#include "platform/Registry.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReferenceMd5.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Index and code differ on purpose: game three sits at index 1 but has code 3, so a mix-up of the
// two shows. The digits of "01101" are stages counted from 0: stages 1, 2 and 4 are in the set, 3
// is not, and 4 is the last.
std::string catalogueGames() {
    TestGame one{"1", "幻想", "01101"};
    one.regKey = "Software\\Tenlo\\One";
    one.exe = "one.exe";
    one.regions = {"一区"};
    TestGame three{"3", "三国"};
    three.regKey = "Software\\Tenlo\\Three";
    three.regions = {"一区", "二区"};
    return gameListXml({one, three}, "http://news.example/index.html");
}

const std::string kRegions =
    regionListXml({{"一区", "p1", "1", {}, {}}, {"二区", "p2", "2", {}, {}}});

class Startup : public LauncherWithUpdateServer {
protected:
    // The program file must exist before publishLauncher reads it. Publishing the very file that
    // is installed makes the digests equal, so the start-up gets past the self-update check and on
    // to the catalogue.
    void SetUp() override {
        writeFile(program, "launcher");
        publishLauncher(program, "http://127.0.0.1/Launcher/L.pak");
        publishCatalogue(root, catalogueGames(), kRegions);
        for (const char* key : {"Software\\Tenlo\\One", "Software\\Tenlo\\Three"}) {
            ASSERT_EQ(registry::createKey(key), registry::Result::Ok);
            // The trailing backslash matters: the client path is Path and exe put end to end,
            // giving "/games/x\one.exe".
            ASSERT_EQ(registry::writeString(key, "Path", "/games/x\\"), registry::Result::Ok);
        }
        CIniFile(folder.settingsPath()).WriteString("Launcher", "UpdateServer", server.host());
    }

    // Each call builds a new sequence on the fixture's core and host, so their state can be
    // examined afterwards, and host events pile up over several calls. An empty result means that
    // the launcher carries on; a number is its exit code.
    std::optional<int> run(const std::string& commandLine) {
        StartupSequence sequence(core, host);
        return sequence.run({commandLine, program.string(), 1});
    }
};

} // namespace

TEST_F(Startup, FirstRunShowsTheGameList) {
    writeFile(folder / "Relauncher.exe", "left over from the last update");

    EXPECT_EQ(run(""), std::nullopt);

    EXPECT_FALSE(fs::exists(folder / "Relauncher.exe"));
    // The whole list is compared, so an extra, missing or swapped step fails. Steps 80 and 90
    // appear because no XML folder exists yet and both files have to be fetched.
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "progress dialog",
                               "10 正在计算文件更新信息……",
                               "30 正在检查更新……",
                               "70 正在检查XML列表更新……",
                               "80 正在获取游戏列表更新……",
                               "90 正在获取地区列表更新……",
                               "100 更新完毕，请稍候……",
                               "create wizard",
                               "news http://news.example/index.html",
                               "show wizard",
                           }));
    EXPECT_EQ(host.list.texts(), (std::vector<std::string>{"幻想", "三国"}));
    EXPECT_EQ(core.state().choices.selectedGameCode, 1);
    EXPECT_NE(getPrivateProfileString("Settings", "LastRun", "", folder.settingsPath()), "");

    const std::string log = folder.log();
    const char* order[] = {"无更新参数，正常启动。", "经检查不需要进行更新。", "检查XML目录。",
                           "XML文件解析完毕。",      "开始读取用户设置文件。", "开始选择游戏。"};
    std::size_t at = 0;
    for (const char* line : order) {
        // Each search starts at the previous hit, which enforces the order while allowing other
        // log lines in between.
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
}

TEST_F(Startup, RememberedGameAndRegionGoStraightToTheLogin) {
    writeCatalogue(catalogueGames(), kRegions); // current: nothing is reset
    // The number in "GAME:3" picks the settings section, not the game: Game=0 in that section
    // still selects the first entry, whose code is 1.
    const std::string section = "Game3Settings";
    CIniFile settings(folder.settingsPath());
    // Only the first element has to name std::pair; the element type is deduced from it and the
    // bare braces convert to it.
    for (const auto& [key, value] : {std::pair{"AutoSelect", 1}, {"Game", 0}, {"Region", 1}})
        settings.WriteInt(section, key, value);

    EXPECT_EQ(run("GAME:3"), std::nullopt);

    const LauncherState& state = core.state();
    EXPECT_EQ(host.events.at(host.events.size() - 2), "login step");
    EXPECT_TRUE(host.list.items.empty());
    EXPECT_EQ(state.choices.selectedGameIndex, 0);
    EXPECT_EQ(state.choices.selectedGameName, "幻想");
    // Region 1 counts through the whole region list, whose second entry is this one, although game
    // one names only the first region.
    EXPECT_EQ(state.choices.selectedRegionName, "二区");
    EXPECT_EQ(state.choices.clientProgramPath, "/games/x\\one.exe");
    EXPECT_EQ(state.choices.selectedGameCode, 1);
    EXPECT_TRUE(state.choices.stageSet.contains(2));
    EXPECT_FALSE(state.choices.stageSet.contains(3));
    EXPECT_TRUE(state.choices.stageSet.isLast(4));
    EXPECT_EQ(state.choices.patchServerAddress, "") << "region values are copied when confirmed";
    // Only Game3Settings was read and written.
    EXPECT_EQ(getPrivateProfileString("Settings", "LastRun", "none", folder.settingsPath()),
              "none");
    EXPECT_NE(getPrivateProfileString(section, "LastRun", "", folder.settingsPath()), "");
}

TEST_F(Startup, RememberedIndicesOutOfRangeFallBackToTheList) {
    writeCatalogue(catalogueGames(), kRegions);
    const struct {
        int game;
        // Two games and two regions make 0 and 1 the valid indices. The cases are nothing
        // remembered, one past the last game, one past the last region, and a valid game without a
        // region, which is not enough to skip the list.
        int region;
    } cases[] = {{-1, -1}, {2, 0}, {0, 2}, {0, -1}};
    for (const auto& c : cases) {
        CIniFile settings(folder.settingsPath());
        settings.WriteInt("Settings", "AutoSelect", 1);
        settings.WriteInt("Settings", "Game", c.game);
        settings.WriteInt("Settings", "Region", c.region);
        // Without this, events of an earlier pass would be counted in this one.
        host.events.clear();
        ASSERT_EQ(run(""), std::nullopt);
        EXPECT_EQ(host.list.texts().size(), 2u) << c.game << "," << c.region;
        EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "login step"), 0);
    }
}

TEST_F(Startup, NoServerEndsBeforeAnyCatalogueIsRead) {
    // Replaces the address from SetUp with a loopback port on which nothing should be listening.
    CIniFile(folder.settingsPath())
        .WriteString("Launcher", "UpdateServer", "127.0.0.1:" + std::to_string(freeLoopbackPort()));
    EXPECT_EQ(run(""), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: 更新检查失败！"});
    // The launcher check comes before the catalogue refresh, which creates this folder, so its
    // absence shows that the run stopped in time.
    EXPECT_FALSE(fs::exists(folder / "XML"));
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "create wizard"), 0);
}

TEST_F(Startup, BrokenGameListEndsWithOneAndNoMessage) {
    publishCatalogue(root, catalogueGames(), kRegions);
    writeFile(root / "Launcher/GameList.xml", "<Gamelist><Games>");
    // publish refuses broken files, so the digest is written by hand as a careless operator
    // would have done.
    const std::string games = referenceMd5OfFile(root / "Launcher/GameList.xml");
    const std::string regions = referenceMd5OfFile(root / "Launcher/RegionList.xml");
    // The game list digest comes first, then the region list digest, separated by a blank.
    writeFile(root / "Launcher/xml_md5.dat", games + " " + regions + "\n");

    // The fetch succeeds and it is the parsing that fails, before the wizard is created. The log
    // line checked below is what tells the cause, as no box is shown.
    EXPECT_EQ(run(""), 1);
    EXPECT_TRUE(host.prompt.boxes.empty());
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "create wizard"), 0);
    EXPECT_NE(folder.log().find("无法读取游戏列表文件："), std::string::npos);
}

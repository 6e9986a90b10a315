// The self-update check and the catalogue refresh against nginx serving trees made by
// `publish launcher` and `publish catalogue`, with the real Relauncher for the hand-over.

#include "launcher/core/UpdateChecks.h"
#include "launcher/core/Catalogue.h"
#include "launcher/core/StartupSequence.h"
#include "platform/Ini.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

const std::string kGames = gameListXml({{"1", "幻想"}}, "http://news.example/");
const std::string kRegions = regionListXml({{"一区", "p", "1", {}, {}}});

// An update server whose launcher is "launcher" in the test folder (so no self-update is
// due) and whose catalogue holds kGames and kRegions.
class UpdateChecks : public LauncherWithUpdateServer {
protected:
    void SetUp() override {
        writeFile(program, "launcher, edition 1");
        publishLauncher(program, "http://127.0.0.1/Launcher/ORBEN_Launcher.pak");
        publishCatalogue(root, kGames, kRegions);
        context.updateServer = server.host();
        context.programPath = program.string();
        context.processId = 1;
        // A remembered selection, to see when it is reset.
        core.settings().write("Game", 0);
        core.settings().write("AutoSelect", 1);
    }

    // Each check as the start-up runs it: a failure is shown, the exit code comes back.
    std::optional<int> checkLauncher(const UpdateCheckContext& checked) {
        return shown(CheckLauncherUpdate(checked, progress));
    }
    std::optional<int> checkLauncher() { return checkLauncher(context); }
    std::optional<int> refresh() { return shown(RefreshCatalogue(context, core, progress)); }

    std::optional<int> shown(const std::optional<LauncherStop>& stop) {
        if (!stop)
            return std::nullopt;
        if (stop->failure)
            reportFailure(progress, *stop->failure);
        return stop->exitCode;
    }

    int rememberedGame() const {
        return getPrivateProfileInt("Settings", "Game", -9, folder.settingsPath());
    }

    StartupProgress progress{host};
    UpdateCheckContext context;
};

} // namespace

TEST_F(UpdateChecks, CurrentLauncherNeedsNoUpdate) {
    EXPECT_EQ(checkLauncher(), std::nullopt);
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"10 正在计算文件更新信息……", "30 正在检查更新……"}));
    EXPECT_NE(folder.log().find("经检查不需要进行更新。"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "Relauncher.exe"));
}

TEST_F(UpdateChecks, ServerDigestInUpperCaseIsTheSame) {
    std::string digest = readFile(root / "Launcher/launcher_md5.dat");
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    writeFile(root / "Launcher/launcher_md5.dat", digest + "\r\n");
    EXPECT_EQ(checkLauncher(), std::nullopt);
}

TEST_F(UpdateChecks, UnreachableOrIncompleteServerEndsTheLauncher) {
    UpdateCheckContext nowhere = context;
    nowhere.updateServer = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    EXPECT_EQ(checkLauncher(nowhere), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: 更新检查失败！"});
    EXPECT_EQ(host.prompt.owners, std::vector<MessageOwner>{MessageOwner::View});
    EXPECT_NE(folder.log().find("<b>更新检查失败！"), std::string::npos);

    // A newer launcher is announced, but not where to get it.
    host.prompt.boxes.clear();
    writeFile(program, "launcher, edition 0");
    fs::remove(root / "Launcher/launcher_url.dat");
    EXPECT_EQ(checkLauncher(), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: 无法获取更新信息！"});
    EXPECT_EQ(host.events.back(), "box 错误: 无法获取更新信息！");
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), "40 正在获取更新文件信息……"),
              host.events.end());
}

TEST_F(UpdateChecks, NewerLauncherIsHandedToRelauncherAndComesBack) {
    // The installed launcher lives in a folder with a blank in its name, or in a home folder
    // holding whatever a name may hold; the new edition is a script that records how it was
    // started.
    for (const fs::path& installed :
         {folder / "Program Files" / "ORBEN Launcher",
          folder / "home|of a\\player %7C%25\"" / ".local" / "ORBEN_Launcher"}) {
        const fs::path started = folder / "started";
        fs::remove(started);
        writeScript(installed, "exit 1\n");
        const fs::path edition2 = folder / "edition2";
        writeScript(edition2, "echo \"$@\" > '" + started.string() + "'\n");
        const std::string url = "http://" + server.host() + "/Launcher/ORBEN_Launcher.pak";
        publishLauncher(edition2, url);

        // A launcher process that has already ended, so that Relauncher need not wait.
        const pid_t ended = runChild({"/bin/true"}).pid;
        context.programPath = installed.string();
        context.processId = ended;
        EXPECT_EQ(checkLauncher(), 0) << installed;

        EXPECT_TRUE(host.prompt.boxes.empty());
        EXPECT_NE(fs::status(folder / "Relauncher.exe").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        EXPECT_EQ(readFile(folder / "Relauncher.exe"), readFile(RELAUNCHER_PROGRAM));
        EXPECT_NE(folder.log().find("开始更新，程序结束。"), std::string::npos);

        ASSERT_TRUE(waitForFile(started, 30)) << readFile(folder / "Update_Log.htm");
        EXPECT_EQ(readFile(installed), readFile(edition2)) << installed;
        EXPECT_EQ(readFile(started).rfind("ID:", 0), 0u) << readFile(started);
    }
}

TEST_F(UpdateChecks, FirstRunWithoutXmlFolderFetchesBothFiles) {
    ASSERT_FALSE(fs::exists(folder / "XML"));
    EXPECT_EQ(refresh(), std::nullopt);

    EXPECT_TRUE(fs::is_directory(folder / "XML"));
    EXPECT_EQ(readFile(folder / "XML/GameList.xml"), kGames);
    EXPECT_EQ(readFile(folder / "XML/RegionList.xml"), kRegions);
    EXPECT_EQ(rememberedGame(), -1);
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"70 正在检查XML列表更新……", "80 正在获取游戏列表更新……",
                                        "90 正在获取地区列表更新……"}));
    const std::string log = folder.log();
    for (const char* line :
         {"检查XML目录。", "计算游戏列表XML。", "计算地区列表XML。", "检查XML列表是否有更新。",
          "将游戏列表更新写入文件。", "将地区列表更新写入文件。"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(UpdateChecks, OnlyChangedFilesAreFetched) {
    writeCatalogue(kGames, kRegions);
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(rememberedGame(), 0) << "nothing changed, nothing reset";
    EXPECT_NE(folder.log().find("经检查游戏列表不需要进行更新。"), std::string::npos);
    EXPECT_NE(folder.log().find("经检查区域不需要进行更新。"), std::string::npos);

    const std::string newRegions = regionListXml({{"二区", "q", "2", {}, {}}});
    publishCatalogue(root, kGames, newRegions);
    // Served files are read by nginx: make sure the game list cannot be fetched, so that a
    // fetch of it would fail the check.
    fs::remove(root / "Launcher/GameList.xml");
    EXPECT_EQ(refresh(), std::nullopt);
    EXPECT_EQ(readFile(folder / "XML/RegionList.xml"), newRegions);
    EXPECT_EQ(readFile(folder / "XML/GameList.xml"), kGames);
    EXPECT_EQ(rememberedGame(), -1) << "a replaced region list resets the selection too";
}

TEST_F(UpdateChecks, CatalogueThatCannotBeFetchedOrWrittenKeepsTheOldFile) {
    writeCatalogue("old games", "old regions");
    fs::remove(root / "Launcher/GameList.xml");
    EXPECT_EQ(refresh(), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: 游戏列表更新获取失败"});
    EXPECT_EQ(readFile(folder / "XML/GameList.xml"), "old games");
    EXPECT_NE(folder.log().find("游戏列表更新获取失败！"), std::string::npos);

    // A folder where the file should go: the write fails and is reported like a failed
    // fetch; nothing of the old region list is lost.
    host.prompt.boxes.clear();
    publishCatalogue(root, kGames, kRegions);
    fs::remove(folder / "XML/GameList.xml");
    fs::create_directories(folder / "XML/GameList.xml/blocked");
    EXPECT_EQ(refresh(), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: 游戏列表更新获取失败"});
    EXPECT_EQ(readFile(folder / "XML/RegionList.xml"), "old regions");

    host.prompt.boxes.clear();
    fs::remove(root / "Launcher/xml_md5.dat");
    EXPECT_EQ(refresh(), LauncherCore::kExitFailure);
    EXPECT_EQ(host.prompt.boxes, std::vector<std::string>{"错误: XML列表更新检查失败"});
}

TEST(UpdateServerSetting, FromTheSettingsFileOrTheBuildDefault) {
    LauncherFolder folder;
    CIniFile settings(folder.settingsPath());
    EXPECT_EQ(updateServerSetting(settings), ORBEN_DEFAULT_UPDATE_SERVER);
    settings.WriteString("Launcher", "UpdateServer", " updates.example.com:8080 ");
    EXPECT_EQ(updateServerSetting(settings), "updates.example.com:8080");
}

// Settings in "Marvosa.ini": the section chosen by GAME:, defaults, ResetSelection, LastRun.

#include "launcher/core/LauncherCore.h"
#include "platform/Ini.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(Settings, FileLivesBesideTheProgram) {
    // Whatever follows the last separator, slash or backslash, gives way to the settings file's
    // name, so a Windows path is cut correctly on any platform.
    EXPECT_EQ(CIniFile::pathBesideProgram("/opt/orben/ORBEN_Launcher"), "/opt/orben/Marvosa.ini");
    EXPECT_EQ(CIniFile::pathBesideProgram("C:\\Games\\ORBEN_Launcher.exe"),
              "C:\\Games\\Marvosa.ini");
    EXPECT_EQ(CIniFile::pathBesideProgram("ORBEN_Launcher"), "ORBEN_LauncherMarvosa.ini");
}

TEST(Settings, MissingFileGivesDefaultsAndMinusOneReadsBack) {
    LauncherFolder folder;
    LauncherCore core(folder.settingsPath());
    core.settings().readChoices(core.state().choices);
    const LauncherState& state = core.state();
    EXPECT_EQ(state.choices.AutoSelect, 0);
    // The two switches default to 0, but the numbers below default to -1, because 0 is a valid
    // choice: the first region, for example, has index 0.
    EXPECT_EQ(state.choices.NoPrompt, 0);
    for (int value : {state.choices.Game, state.choices.Region, state.choices.GameID,
                      state.choices.Galaxy, state.choices.GameList, state.choices.RegionList})
        EXPECT_EQ(value, -1);

    // -1 is also the default, so reading it back shows that a stored minus sign survives; GameID 4
    // shows that writes reach the file at all.
    core.settings().write("Region", -1);
    core.settings().write("GameID", 4);
    core.settings().readChoices(core.state().choices);
    EXPECT_EQ(core.state().choices.Region, -1);
    EXPECT_EQ(core.state().choices.GameID, 4);
}

TEST(Settings, GameSectionKeepsThePlainSectionUntouched) {
    LauncherFolder folder;
    writeFile(folder / "Marvosa.ini", "[Settings]\nGame=2\nAutoSelect=1\n");
    LauncherCore core(folder.settingsPath());
    // Set before the first read. The prefix goes in front of "Settings", so reads and the writes
    // below use the section "Game7Settings", although write is not told the prefix.
    core.state().choices.gameSectionPrefix = "Game7";
    core.settings().readChoices(core.state().choices);
    EXPECT_EQ(core.state().choices.Game, -1) << "read from Game7Settings only";

    core.settings().write("Region", 5);
    core.settings().writeLastRun();
    // A reset aimed at the wrong section would show below, since it would turn the plain section's
    // Game=2 into -1 and its AutoSelect=1 into 0.
    core.ResetSelection();

    const std::string file = folder.settingsPath();
    EXPECT_EQ(getPrivateProfileInt("Settings", "Game", 0, file), 2);
    EXPECT_EQ(getPrivateProfileInt("Settings", "AutoSelect", 0, file), 1);
    // The default "none" tells a key that was never written here from one written with some
    // number.
    EXPECT_EQ(getPrivateProfileString("Settings", "Region", "none", file), "none");
    EXPECT_EQ(getPrivateProfileInt("Game7Settings", "Region", 0, file), 5);
    EXPECT_NE(getPrivateProfileString("Game7Settings", "LastRun", "", file), "");
}

TEST(Settings, ResetSelectionForgetsGameAndAutomaticSelectionOnly) {
    LauncherFolder folder;
    LauncherCore core(folder.settingsPath());
    // 1 differs from both reset values, -1 and 0, so a key that was reset and one that was left
    // alone cannot look the same.
    for (const char* key : {"Game", "GameList", "AutoSelect", "NoPrompt", "Region", "RegionList"})
        core.settings().write(key, 1);
    // Brings the stored ones into memory; without it Region would still be -1 there and the check
    // that the reset spares it would fail.
    core.settings().readChoices(core.state().choices);

    core.ResetSelection();

    const LauncherState& state = core.state();
    EXPECT_EQ(state.choices.Game, -1);
    EXPECT_EQ(state.choices.GameList, -1);
    EXPECT_EQ(state.choices.AutoSelect, 0);
    EXPECT_EQ(state.choices.NoPrompt, 0);
    EXPECT_EQ(state.choices.Region, 1);
    // A second core knows only what is on file, so this shows that the reset was saved and not
    // merely made in memory.
    LauncherCore reread(folder.settingsPath());
    reread.settings().readChoices(reread.state().choices);
    EXPECT_EQ(reread.state().choices.Game, -1);
    EXPECT_EQ(reread.state().choices.GameList, -1);
    EXPECT_EQ(reread.state().choices.AutoSelect, 0);
    EXPECT_EQ(reread.state().choices.NoPrompt, 0);
    EXPECT_EQ(reread.state().choices.Region, 1);
    EXPECT_EQ(reread.state().choices.RegionList, 1);
}

TEST(Settings, LastRunIsTodaysLocalDate) {
    LauncherFolder folder;
    LauncherCore core(folder.settingsPath());
    core.settings().writeLastRun();
    const std::time_t now = std::time(nullptr);
    // Local time, not UTC: for part of the day the two can fall on different dates. The buffer
    // needs 11 bytes, ten for the date and one for the ending null.
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(getPrivateProfileString("Settings", "LastRun", "", folder.settingsPath()), today);
}

#pragma once

#include "launcher/core/GameInfo.h"

#include <array>
#include <string>

// Everything the running launcher knows: catalogue tables, install folders, the player's
// selections, the settings values and the command-line values. One object lives from the
// start of the launcher to its end; every launcher operation reads and writes it.
struct LauncherState {
    int gameCount = 0;   // filled entries of `games`
    int regionCount = 0; // filled entries of `regions`

    // Selection texts.
    std::string selectedGameName;
    std::string selectedRegionName;
    std::string installFolder;     // of the selected game
    std::string clientProgramPath; // install folder + EXE
    std::string newsUrl;           // News of the game catalogue
    std::string createUrl;         // CreateURL of the selected game
    std::string patchExe;          // PatchEXE of the selected game
    std::string configExe;         // ConfigEXE of the selected game

    // Copied from the confirmed region (RunPatcher); the login overwrites the billing server
    // with each server it tries.
    std::string billingServerAddress;
    int billingServerPort = 0;
    std::string patchServerAddress;
    std::string patchServerPort;
    std::string clientArgs;

    int selectedGameIndex = -1;

    std::array<GameInfo, kMaxGames> games;
    std::array<RegionInfo, kMaxRegions> regions;
    std::array<std::string, kMaxGames> installPaths;

    StageSet stageSet; // of the selected game

    // Settings values (see LauncherCore for where they are read and written).
    int Game = -1;
    int Region = -1;
    int GameID = -1;
    int Galaxy = -1;
    int AutoSelect = 0;
    int NoPrompt = 0;
    int GameList = -1;
    int RegionList = -1;
    int selectedRegionIndex = -1;
    int selectedGameCode = 0; // 1 when no game is preselected at start-up

    // From the command line.
    std::string gameSectionPrefix; // "" or "Game%d" of GAME:
    int commandLineGameNumber = -1;

    // The section of the settings file that holds this launcher's settings.
    std::string settingsSection() const { return gameSectionPrefix + "Settings"; }
};

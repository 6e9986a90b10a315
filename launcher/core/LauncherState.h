#pragma once

#include "launcher/core/GameInfo.h"

#include <array>
#include <string>

// The game catalogue as the update server published it.
struct CatalogueTables {
    int gameCount = 0;   // filled entries of `games`
    int regionCount = 0; // filled entries of `regions`
    std::array<GameInfo, kMaxGames> games;
    std::array<RegionInfo, kMaxRegions> regions;
    std::string newsUrl; // News of the game catalogue
};

// Where the catalogue's games are installed on this machine, by catalogue index.
struct InstalledFolders {
    std::array<std::string, kMaxGames> installPaths;
};

// What the player chose and what follows from it. The remembered values (Game … RegionList)
// are read and written through LauncherSettings.
struct PlayerChoices {
    std::string selectedGameName;
    std::string selectedRegionName;
    int selectedGameIndex = -1;
    int selectedRegionIndex = -1;
    int selectedGameCode = 0; // 1 when no game is preselected at start-up

    // Of the selected game.
    std::string installFolder;
    std::string clientProgramPath; // install folder + EXE
    std::string createUrl;         // CreateURL
    std::string patchExe;          // PatchEXE
    std::string configExe;         // ConfigEXE
    StageSet stageSet;

    // Copied from the confirmed region (RunPatcher).
    std::string patchServerAddress;
    std::string patchServerPort;
    std::string clientArgs;

    // Remembered in the settings file.
    int Game = -1;
    int Region = -1;
    int GameID = -1;
    int Galaxy = -1;
    int AutoSelect = 0;
    int NoPrompt = 0;
    int GameList = -1;
    int RegionList = -1;

    // The game the command line named (GAME:n).
    std::string gameSectionPrefix; // "" or "Game%d"
    int commandLineGameNumber = -1;

    // The section of the settings file that holds this launcher's settings.
    std::string settingsSection() const { return gameSectionPrefix + "Settings"; }
};

// What the login gave: the login overwrites the billing server with each server it tries.
struct LoginResult {
    std::string billingServerAddress;
    int billingServerPort = 0;
    // The chosen game ID as the billing server named it; handed to the game client.
    std::string gameIdName;
};

// Everything the running launcher knows, in its four parts. One object lives from the start
// of the launcher to its end.
struct LauncherState {
    CatalogueTables catalogue;
    InstalledFolders installed;
    PlayerChoices choices;
    LoginResult login;
};

#pragma once

#include <array>
#include <string>

// Capacities of the catalogue tables. Entries beyond them are ignored when the catalogue is
// read, so every index into the tables below stays inside them.
constexpr int kMaxGames = 10;
constexpr int kMaxRegions = 20;
constexpr int kMaxGameRegions = 20;    // region names per game
constexpr int kMaxBillingServers = 10; // per region
constexpr int kGameCodeSlots = 10;     // client arguments per region, one per game code 0..9
constexpr int kStageCount = 5;         // wizard steps a game can use

// True for the game codes that have a client-arguments slot and a list picture.
inline bool isSlotGameCode(int code) {
    return code >= 0 && code < kGameCodeSlots;
}

// One game of "GameList.xml". Texts are UTF-8 (converted from GBK when the file was read).
struct GameInfo {
    std::string Name;
    std::string Stages;
    std::string EXE;
    std::string Argsline;
    std::string OldRegKey;
    std::string OldRegValue;
    std::string RegKey;
    std::string RegValue;
    std::string SpeFile;
    std::string Thumbnail;
    std::string Description;
    std::string CreateURL;
    std::string Code; // as written in the catalogue
    std::string PatchEXE;
    std::string ConfigEXE;
    std::array<std::string, kMaxGameRegions> regionNames;
    int regionNameCount = 0;
    int codeValue = 0;              // decimal value of Code, 0 when missing or not a number
    bool installed = false;         // an install folder is known
    bool patchedThisRun = false;    // the patcher succeeded for it in this run
    bool registeredThisRun = false; // its install folder was written to the registry this run
};

// One region of "RegionList.xml".
struct RegionInfo {
    std::string Name;
    std::string PIP;
    std::string PPort; // kept as text, handed to the patcher as it stands
    std::string Thumbnail;
    std::string Description;
    int billingServerCount = 0;
    std::array<std::string, kMaxBillingServers> billingAddresses;
    std::array<std::string, kGameCodeSlots> clientArgs; // by game code
    std::array<int, kMaxBillingServers> billingPorts{};
};

// Which wizard steps the selected game uses, and on which of them Next becomes the final
// button.
struct StageSet {
    std::array<bool, kStageCount> stages{};
    std::array<bool, kStageCount> lastStage{};

    bool contains(int step) const { return step >= 0 && step < kStageCount && stages[step]; }
    bool isLast(int step) const { return step >= 0 && step < kStageCount && lastStage[step]; }
};

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The launcher's command line: "ID:<pid>" names the self-updater to wait for, "GAME:<n>"
// selects the settings section "Game<n>Settings" and preselects that game. Both anywhere,
// in any letter case, in any order.
struct LauncherCommandLine {
    static constexpr std::uint32_t kNoProcess = 0xFFFFFFFF;

    std::uint32_t waitProcessId = kNoProcess;
    int gameNumber = -1;
    std::string gameSectionPrefix; // "" or "Game<n>"
};

LauncherCommandLine parseLauncherCommandLine(std::string_view commandLine);

// Waits for the process named by ID: and logs what it did.
void waitForPredecessor(std::uint32_t processId);

#pragma once

#include "common/UpdateSignature.h"
#include "launcher/core/LauncherCore.h"

#include <optional>
#include <string>

// The two checks against the update server before anything is shown to the player. Each
// returns nothing when start-up goes on, or the exit code the launcher ends with after the
// failure (or the hand-over to Relauncher) has been shown and logged.

struct UpdateCheckContext {
    std::string updateServer; // host or host:port
    std::string programPath;  // the running launcher's file
    int processId = 0;        // handed to Relauncher to wait for
    // With a key present the digest files must carry a valid signature, and a downloaded
    // catalogue file must match its signed digest; a failure counts as a failed fetch.
    UpdateKey updateKey;
};

constexpr const char* kRelauncherFileName = "Relauncher.exe";

// Compares the launcher's digest with the server's; when they differ, writes Relauncher
// from the embedded data, starts it by its full path and returns 0.
std::optional<int> CheckLauncherUpdate(const UpdateCheckContext& context, StartupHost& host);

// Makes sure "XML" exists and that both catalogue files match the server's digests,
// downloading and atomically replacing those that differ.
std::optional<int> RefreshCatalogue(const UpdateCheckContext& context, LauncherCore& core,
                                    StartupHost& host);

// The update server: UpdateServer in section Launcher of the settings file, or the
// build-time default.
std::string updateServerSetting(const CIniFile& settings);

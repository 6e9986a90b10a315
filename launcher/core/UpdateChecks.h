#pragma once

#include "common/ProgressView.h"
#include "common/UpdateSignature.h"
#include "launcher/core/LauncherCore.h"

#include <optional>
#include <string>

// The two checks against the update server before anything is shown to the player. They
// show their status steps on the progress view and return nothing when start-up goes on,
// or how the launcher ends: its exit code and, for a failure, what the caller must log and
// show (reportFailure).

struct LauncherStop {
    int exitCode = 0;
    std::optional<FlowFailure> failure;
};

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
// from the embedded data, starts it by its full path and stops with 0.
std::optional<LauncherStop> CheckLauncherUpdate(const UpdateCheckContext& context,
                                                ProgressView& view);

// Makes sure "XML" exists and that both catalogue files match the server's digests,
// downloading and atomically replacing those that differ.
std::optional<LauncherStop> RefreshCatalogue(const UpdateCheckContext& context, LauncherCore& core,
                                             ProgressView& view);

// A status step: the text and the bar on the progress view, and the text in the log.
void statusStep(ProgressView& view, const char* text, int percent);

// The update server: UpdateServer in section Launcher of the settings file, or the
// build-time default.
std::string updateServerSetting(const CIniFile& settings);

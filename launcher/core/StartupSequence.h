#pragma once

#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherHost.h"

#include <optional>
#include <string>

// Everything between the creation of the launcher view and the wizard on screen: command
// line, predecessor wait, self-update check, catalogue refresh and load, settings, the
// dialogs and the automatic selection. Runs on the calling thread and blocks it.
struct StartupOptions {
    std::string commandLine; // the launcher's arguments joined by spaces
    std::string programPath; // empty: the running program
    int processId = 0;       // 0: the running process
};

class StartupSequence {
public:
    StartupSequence(LauncherCore& core, StartupHost& host);

    // Nothing when the wizard is on screen; otherwise the exit code the launcher must end
    // with (any message has already been shown).
    std::optional<int> run(const StartupOptions& options);

private:
    void statusStep(const char* text, int percent);

    LauncherCore& m_core;
    StartupHost& m_host;
};

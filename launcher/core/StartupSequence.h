#pragma once

#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherHost.h"

#include "common/ProgressView.h"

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

// The host's progress dialog and its boxes as the progress view the shared flows report to.
class StartupProgress : public ProgressView {
public:
    explicit StartupProgress(StartupHost& host) : m_host(host) {}

    void showWindow() override { m_host.showProgressDialog(); }
    void setLine(Line line, const std::string& text) override;
    void setBar(Bar bar, int percent) override;
    MessageBoxAnswer showBox(const std::string& text, const std::string& caption,
                             MessageBoxButtons buttons, MessageBoxIcon icon) override;

private:
    StartupHost& m_host;
    std::string m_status;
    int m_percent = 0;
};

class StartupSequence {
public:
    StartupSequence(LauncherCore& core, StartupHost& host);

    // Nothing when the wizard is on screen; otherwise the exit code the launcher must end
    // with (any message has already been shown).
    std::optional<int> run(const StartupOptions& options);

private:
    LauncherCore& m_core;
    StartupHost& m_host;
};

#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// An installed launcher for one test: a copy of ORBEN_Launcher in its own folder (so that
// "Marvosa.ini" beside it and a self-update stay in the test), with its own registry hive,
// runtime folder (the single-instance lock), temporary folder and unattended message boxes.
class LauncherInstall {
public:
    LauncherInstall();

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path program() const { return m_folder / "ORBEN_Launcher"; }
    std::filesystem::path root() const { return m_dir.path(); }
    std::string settingsPath() const { return (m_folder / "Marvosa.ini").string(); }
    std::vector<std::string> environment() const;

    // The launcher log as UTF-8 (empty when there is none yet).
    std::string log() const;
    // Waits until the log holds `line`.
    bool waitForLog(const std::string& line, int seconds = 60) const;

private:
    TempDir m_dir;
    std::filesystem::path m_folder;
};

// ORBEN_Launcher started in its folder, in a process group of its own, so that whatever it
// starts (Relauncher, a restarted launcher) ends with it. Standard output and error go to
// files, so nothing it writes can block it.
class LauncherProcess {
public:
    LauncherProcess(const LauncherInstall& install, const std::vector<std::string>& arguments);
    ~LauncherProcess(); // stops the whole group if it still runs
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code (0..255) once the launcher has ended by itself; nothing after `seconds`.
    std::optional<int> waitForExit(int seconds = 60);
    // Ends the launcher and everything it started.
    void stop();
    std::string standardError() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
    std::filesystem::path m_errorFile;
};

// Processes whose program file is `program` (the launcher that Relauncher started again).
std::vector<pid_t> processesRunning(const std::filesystem::path& program);

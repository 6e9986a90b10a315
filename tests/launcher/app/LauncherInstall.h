#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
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

    // The launcher with `arguments`, to start as a ChildProgram with options().
    std::vector<std::string> command(const std::vector<std::string>& arguments = {}) const;
    // Started in its folder, in a process group of its own, so that whatever it starts
    // (Relauncher, a restarted launcher) ends with it.
    ChildOptions options() const;

    // The launcher log as UTF-8 (empty when there is none yet).
    std::string log() const;
    // Waits until the log holds `line`.
    bool waitForLog(const std::string& line, int seconds = 60) const;

private:
    TempDir m_dir;
    std::filesystem::path m_folder;
};

// Long enough for a start-up on a loaded machine.
constexpr std::chrono::seconds kLauncherEnds{60};

// Processes whose program file is `program` (the launcher that Relauncher started again).
std::vector<pid_t> processesRunning(const std::filesystem::path& program);

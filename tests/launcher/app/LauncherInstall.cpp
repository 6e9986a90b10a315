/*
 * Builds a throwaway installation inside a temporary folder and describes how to start the
 * launcher from it. The constructor lays out the folders and copies the program in; command() and
 * options() then supply what a test hands to the child process. Afterwards log() and waitForLog()
 * follow its progress through the log file, and processesRunning() looks for processes by their
 * program file.
 */
#include "tests/launcher/app/LauncherInstall.h"

#include "platform/Gbk.h"

#include <thread>

namespace fs = std::filesystem;

LauncherInstall::LauncherInstall() : m_folder(m_dir / "Tenlo") {
    for (const char* name : {"Tenlo", "config", "run", "tmp"})
        fs::create_directories(m_dir / name);
    // Replaces the mode with 0700, as the XDG specification requires of a runtime folder.
    fs::permissions(m_dir / "run", fs::perms::owner_all);
    // copy_file creates no parent folders, so the loop must have made "Tenlo" first.
    fs::copy_file(LAUNCHER_PROGRAM, program());
}

std::vector<std::string> LauncherInstall::command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {program().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ChildOptions LauncherInstall::options() const {
    ChildOptions options;
    options.workingFolder = m_folder;
    options.ownProcessGroup = true;
    options.unsetVariables = {"DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    options.setVariables = {{"XDG_CONFIG_HOME", (m_dir / "config").string()},
                            {"XDG_RUNTIME_DIR", (m_dir / "run").string()},
                            {"TMPDIR", (m_dir / "tmp").string() + "/"},
                            {"XDG_CACHE_HOME", (m_dir / "tmp").string()},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"ORBEN_AUTO_ANSWER", "ok"},
                            {"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
    return options;
}

std::string LauncherInstall::log() const {
    const fs::path file = m_folder / "Log.htm";
    return fs::exists(file) ? gbkToUtf8(readFile(file)) : std::string();
}

bool LauncherInstall::waitForLog(const std::string& line, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The whole log is read again on each pass; with zero seconds the result is false without any
    // reading.
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<pid_t> processesRunning(const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes, so "self" is skipped and stoi below gets
        // digits alone.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end during the scan or belong to another user; the error code skips it
        // instead of throwing.
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        // Paths are compared as written, so `program` must be absolute and free of symbolic links.
        if (!error && exe == program)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

/*
 * Lays out a throwaway launcher installation and runs the program in it under the test's control.
 * The install object owns the folders and builds the environment from them; the process object
 * takes both at start and keeps only the pid, the exit code and the path of its error file. Each
 * started launcher leads its own process group, which is how stop() reaches whatever it started.
 * The exit code doubles as the mark that the child has been reaped, so waitForExit() and stop()
 * can be called in either order.
 */
#include "tests/launcher/LauncherProcess.h"

#include "platform/Gbk.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

// m_folder is computed from m_dir, which works because the header declares m_dir first.
LauncherInstall::LauncherInstall() : m_folder(m_dir / "Tenlo") {
    for (const char* name : {"Tenlo", "config", "run", "tmp"})
        fs::create_directories(m_dir / name);
    // The XDG rules ask for a runtime folder that only its owner can enter, mode 0700.
    fs::permissions(m_dir / "run", fs::perms::owner_all);
    fs::copy_file(LAUNCHER_PROGRAM, program());
}

// Inherited values of the names set below are dropped first, since a duplicate could win the
// lookup. The display and proxy names are dropped for good: a proxy would come between the
// launcher and a server on the loopback address.
std::vector<std::string> LauncherInstall::environment() const {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "XDG_CONFIG_HOME" && name != "XDG_RUNTIME_DIR" && name != "TMPDIR" &&
            name != "XDG_CACHE_HOME" && name != "QT_QPA_PLATFORM" && name != "ORBEN_AUTO_ANSWER" &&
            name != "DISPLAY" && name != "http_proxy" && name != "HTTP_PROXY" &&
            name != "all_proxy" && name != "ALL_PROXY")
            variables.push_back(variable);
    }
    variables.push_back("XDG_CONFIG_HOME=" + (m_dir / "config").string());
    variables.push_back("XDG_RUNTIME_DIR=" + (m_dir / "run").string());
    variables.push_back("TMPDIR=" + (m_dir / "tmp").string() + "/");
    variables.push_back("XDG_CACHE_HOME=" + (m_dir / "tmp").string());
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back("ORBEN_AUTO_ANSWER=ok");
    variables.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    return variables;
}

std::string LauncherInstall::log() const {
    const fs::path file = m_folder / "Log.htm";
    return fs::exists(file) ? gbkToUtf8(readFile(file)) : std::string();
}

// Rereads the whole log every 50 ms and matches `line` anywhere in it, so text left by an earlier
// run counts as well.
bool LauncherInstall::waitForLog(const std::string& line, int seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

LauncherProcess::LauncherProcess(const LauncherInstall& install,
                                 const std::vector<std::string>& arguments) {
    static int counter = 0;
    m_errorFile = install.root() / ("launcher-" + std::to_string(++counter) + ".err");

    std::vector<std::string> argv = {install.program().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    // The pointers lead into the strings of `argv`, so that vector must not grow or change from
    // here until the spawn.
    for (std::string& argument : argv)
        argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = install.environment();
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment)
        environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, m_errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, install.folder().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child's own pid becomes the group id, which is why stop() can signal
    // -m_pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&m_pid, argv[0].c_str(), &actions, &attributes,
                                  argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Throwing from the constructor keeps the destructor, and with it stop(), from running without
    // a child.
    if (error != 0)
        throw std::runtime_error("cannot start the launcher");
}

LauncherProcess::~LauncherProcess() {
    stop();
}

std::optional<int> LauncherProcess::waitForExit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!m_exitCode) {
        int status = 0;
        const pid_t result = waitpid(m_pid, &status, WNOHANG);
        if (result == m_pid) {
            // A death by signal is reported the shell's way: SIGKILL, number 9, gives 128 + 9 =
            // 137.
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Checked after waitpid, so a limit of 0 seconds still polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_exitCode;
}

void LauncherProcess::stop() {
    // The group outlives its leader when the leader ended after starting Relauncher.
    kill(-m_pid, SIGKILL);
    // A child already reaped by waitForExit() must not be waited for again, as its pid is no
    // longer ours.
    if (!m_exitCode) {
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid)
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

std::string LauncherProcess::standardError() const {
    return fs::exists(m_errorFile) ? readFile(m_errorFile) : std::string();
}

std::vector<pid_t> processesRunning(const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        // Links that cannot be read, as for processes that have just ended, are passed over. The
        // comparison is exact, so `program` must be the resolved path.
        if (!error && exe == program)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

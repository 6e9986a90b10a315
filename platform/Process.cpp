/*
 * Starts programs from Windows-style command lines and waits for them, or for a process known only
 * by its id. Process::start checks the working folder, lets parseCommandLine find the program file
 * and passes both to spawn; the object then keeps the pid and, once collected, the exit code. The
 * kernel hands out a child's status only once, so waitForProcessId stores what it collects in a
 * shared, locked map, where reap looks when waitpid fails. Waits with a limit, and waits for
 * processes that are not children, use a pidfd and fall back to short sleeps when none can be
 * opened.
 */
#include "platform/Process.h"

#include "platform/FileHandle.h"
#include "platform/Path.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Exit statuses of our children that waitForProcessId reaped, so that a later wait() on
// the Process object still gets the real code.
std::mutex reapedMutex;
// Holds raw waitpid statuses by pid; exitCodeOf decodes them only after they are taken out.
std::map<int, int> reapedStatuses;

void rememberReaped(int pid, int status) {
    std::lock_guard lock(reapedMutex);
    reapedStatuses[pid] = status;
}

// Taking a status also erases it, because the system may give the same pid to a later process.
std::optional<int> takeReaped(int pid) {
    std::lock_guard lock(reapedMutex);
    const auto it = reapedStatuses.find(pid);
    if (it == reapedStatuses.end())
        return std::nullopt;
    const int status = it->second;
    reapedStatuses.erase(it);
    return status;
}

// Folds both ways of ending into one number, as shells do: exit(3) gives 3, and death by SIGKILL
// (9) gives 128 + 9 = 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 255;
}

// Stands for a status that cannot be had. A program that itself exits with 255 looks the same.
constexpr int kUnknownExitCode = 255;

// Collects our child's status: the exit code once it has ended, nothing while it runs
// (only without `block`).
std::optional<int> reap(int pid, bool block) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid)
        return exitCodeOf(status);
    // With WNOHANG, 0 means the child exists but has not ended yet.
    if (result == 0)
        return std::nullopt;
    // waitpid failed, as it does when waitForProcessId has already collected this child. With no
    // stored status either, the child counts as ended with the unknown code, so callers do not go
    // on waiting for it.
    const std::optional<int> reaped = takeReaped(pid);
    return reaped ? exitCodeOf(*reaped) : kUnknownExitCode;
}

FileHandle openPidFd(int pid) {
#ifdef SYS_pidfd_open
    return FileHandle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    // Set by hand so that a caller looking at errno sees "not supported" and not a value left by
    // an earlier call.
    errno = ENOSYS;
    return FileHandle();
#endif
}

// Waits until the process behind `pidFd` has ended or `milliseconds` (-1: no limit) passed.
void pollPidFd(int pidFd, int milliseconds) {
    // Fixed once before the loop, so a wait interrupted by a signal resumes with the time that is
    // left, not the full time. It goes unused when there is no limit.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        int timeout = -1;
        if (milliseconds >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry{pidFd, POLLIN, 0};
        const int result = poll(&entry, 1, timeout);
        if (result < 0 && errno == EINTR)
            continue;
        // Whether the process ended or the time ran out is not reported; waitFor finds out by
        // calling reap again.
        return;
    }
}

// Tells an ended process that its parent has not collected yet from a live one. A stat file that
// cannot be read counts as ended too.
bool isZombie(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The state follows the command name, which is in parentheses and may contain anything.
    const std::size_t close = line.rfind(')');
    // In "42 (a) b) Z 1" the last ')' is at index 8, so the state letter is at index 10. Searching
    // for the first ')' would stop inside the name.
    return close != std::string::npos && close + 2 < line.size() &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool hasSeparator(std::string_view path) {
    return path.find_first_of("/\\") != std::string_view::npos;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

enum class FileKind { Missing, Folder, File };

// stat follows links, so a link to a program counts as a File, and so does anything else that is
// not a folder. A path that cannot be examined counts as Missing.
FileKind fileKind(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return FileKind::Missing;
    return S_ISDIR(info.st_mode) ? FileKind::Folder : FileKind::File;
}

// The child may change its folder before the program is loaded, so a relative program path has to
// be fixed against our own folder first.
std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer))
        return path;
    return std::string(buffer) + "/" + path;
}

struct Program {
    std::string path; // resolved, absolute
    std::vector<std::string> arguments;
};

// The program path and arguments of a command line. An unquoted program path that contains
// blanks is found the way CreateProcess finds it: each longer run of words is tried as the
// program until one names an existing file, so "C:\Games\My Game\Patcher.exe host 80" works.
std::optional<Program> parseCommandLine(std::string_view commandLine, std::string* error) {
    std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        *error = "The command line is empty.";
        return std::nullopt;
    }

    std::size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start]))
        ++start;
    // A quoted program is taken as it stands, and a bare name is left to the PATH search below.
    if (commandLine[start] != '"' && hasSeparator(words[0]) &&
        fileKind(resolvePath(words[0])) != FileKind::File) {
        // Candidates end at a blank or at the end of the line. For the example above,
        // "C:\Games\My" is tried and fails, then "C:\Games\My Game\Patcher.exe" is found and "
        // host 80" is split into the arguments. If nothing matches, the words stay as first split
        // and the error below names the first one.
        for (std::size_t end = start; end <= commandLine.size(); ++end) {
            if (end < commandLine.size() && !isBlank(commandLine[end]))
                continue;
            const std::string candidate(commandLine.substr(start, end - start));
            if (candidate.find('"') != std::string::npos)
                break;
            if (fileKind(resolvePath(candidate)) == FileKind::File) {
                words = splitCommandLine(commandLine.substr(end));
                words.insert(words.begin(), candidate);
                break;
            }
        }
    }

    Program program;
    const std::string& name = words[0];
    if (hasSeparator(name)) {
        program.path = absolute(resolvePath(name));
        const FileKind kind = fileKind(program.path);
        if (kind == FileKind::Missing) {
            *error =
                "The program \"" + name + "\" does not exist (looked for " + program.path + ").";
            return std::nullopt;
        }
        if (kind == FileKind::Folder) {
            *error = "\"" + name + "\" is a folder, not a program.";
            return std::nullopt;
        }
    } else {
        const char* pathVariable = std::getenv("PATH");
        const std::string searchPath =
            pathVariable && *pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
        std::size_t pos = 0;
        // The <= lets a trailing ':' count as an empty last element: for "/bin:" the last round
        // starts at pos 5, which equals the size.
        while (program.path.empty() && pos <= searchPath.size()) {
            std::size_t end = searchPath.find(':', pos);
            if (end == std::string::npos)
                end = searchPath.size();
            // An empty PATH element means the current folder.
            std::string folder = end > pos ? searchPath.substr(pos, end - pos) : std::string(".");
            folder.append("/").append(name);
            const std::string candidate = absolute(resolvePath(folder));
            // Only the PATH search asks for execute permission, so that it can move on to the next
            // folder. For a program named with its folder, a missing permission shows up as an
            // error from spawn.
            if (fileKind(candidate) == FileKind::File && access(candidate.c_str(), X_OK) == 0)
                program.path = candidate;
            pos = end + 1;
        }
        if (program.path.empty()) {
            *error = "The program \"" + name + "\" was not found in any folder of PATH.";
            return std::nullopt;
        }
    }
    program.arguments = std::move(words);
    // The program sees its resolved path as argv[0], not the name as typed.
    program.arguments[0] = program.path;
    return program;
}

// Spawns the program; returns the child's pid or -1 with `error` set.
int spawn(const Program& program, const std::string& folder, std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    // The child gets no handle of ours (only the standard streams), a clean signal mask and
    // the default reaction to a broken pipe.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // The empty set has already been copied as the signal mask, so the same variable can now be
    // reused for the signals to reset.
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // Without these flags posix_spawn ignores both sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // The pointers refer to the strings in `program`, which must stay unchanged until posix_spawn
    // returns.
    for (const std::string& argument : program.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result =
        posix_spawn(&pid, program.path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself instead of reporting it through errno.
    if (result != 0) {
        *error = "Cannot start " + program.path + ": " + std::strerror(result) + ".";
        return -1;
    }
    return pid;
}

} // namespace

std::optional<Process> Process::start(std::string_view commandLine,
                                      const std::string& currentFolder, std::string* error) {
    // Gives the helpers a string to write to even when the caller passed none, since they set it
    // without checking.
    std::string ignored;
    std::string& message = error ? *error : ignored;

    std::string folder;
    if (!currentFolder.empty()) {
        folder = resolvePath(currentFolder);
        if (fileKind(folder) != FileKind::Folder) {
            message = "The working folder " + currentFolder + " does not exist or is not a folder.";
            return std::nullopt;
        }
    }
    const std::optional<Program> program = parseCommandLine(commandLine, &message);
    if (!program)
        return std::nullopt;
    const int pid = spawn(*program, folder, &message);
    if (pid < 0)
        return std::nullopt;
    return Process(pid);
}

// The source is left without a pid, so only one object collects the child; wait() on the source
// gives the unknown code at once.
Process::Process(Process&& other) noexcept : m_pid(other.m_pid), m_exitCode(other.m_exitCode) {
    other.m_pid = -1;
    other.m_exitCode.reset();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        m_pid = other.m_pid;
        m_exitCode = other.m_exitCode;
        other.m_pid = -1;
        other.m_exitCode.reset();
    }
    return *this;
}

Process::~Process() = default;

// The code is kept after the first call, because a second waitpid for the same child would fail.
int Process::wait() {
    if (!m_exitCode)
        m_exitCode = m_pid > 0 ? reap(m_pid, true).value_or(kUnknownExitCode) : kUnknownExitCode;
    return *m_exitCode;
}

// Returns nothing if the child is still running when the time is up. 0 checks once without
// waiting, and a negative time waits without limit.
std::optional<int> Process::waitFor(int milliseconds) {
    if (m_exitCode || m_pid <= 0)
        return wait();
    if (milliseconds < 0)
        return wait();
    m_exitCode = reap(m_pid, false);
    if (m_exitCode || milliseconds == 0)
        return m_exitCode;

    if (const FileHandle pidFd = openPidFd(m_pid)) {
        pollPidFd(pidFd.fd(), milliseconds);
        // Does not block: it yields the code if the child ended and nothing if the poll timed out.
        m_exitCode = reap(m_pid, false);
        return m_exitCode;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Each sleep is followed by a check, so a child that ends during the last sleep is still
    // noticed.
    while (!m_exitCode && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m_exitCode = reap(m_pid, false);
    }
    return m_exitCode;
}

void waitForProcessId(int pid) {
    // To waitpid and kill, 0 and negative numbers mean groups of processes, not a single one.
    if (pid <= 0)
        return;

    // A child of ours is reaped here: as a zombie it would otherwise never count as ended.
    int status = 0;
    pid_t result;
    do {
        // Also sorts out whose process it is: 0 means a child still running, while an error means
        // it is not ours to collect.
        result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        do {
            result = waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
    }
    if (result == pid) {
        rememberReaped(pid, status);
        return;
    }

    // Someone else's process: one we may not signal cannot be opened, as on Windows.
    if (kill(pid, 0) != 0)
        return;
    const FileHandle pidFd = openPidFd(pid);
    if (pidFd) {
        pollPidFd(pidFd.fd(), -1);
        return;
    }
    // The process ended after the kill check. Any other error means pidfds cannot be used here, so
    // the loop below polls instead.
    if (errno == ESRCH)
        return;
    // kill also succeeds for a zombie, so without the second test this would wait until the parent
    // collects it.
    while (kill(pid, 0) == 0 && !isZombie(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int currentProcessId() {
    return static_cast<int>(getpid());
}

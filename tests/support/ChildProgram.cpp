#include "tests/support/ChildProgram.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How often a wait with a time limit looks again; a child's end is not a readable event.
constexpr std::chrono::milliseconds kPollInterval{10};

std::vector<std::string> buildEnvironment(const ChildOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals)
            variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    for (const std::string& name : options.unsetVariables)
        variables.erase(name);
    for (const auto& [name, value] : options.setVariables)
        variables[name] = value;
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

// The whole capture file, read by position: the child shares the file's offset and goes on
// writing at it.
std::string contentsOf(const FileHandle& file) {
    std::string text;
    char buffer[65536];
    off_t position = 0;
    while (true) {
        const ssize_t got = pread(file.fd(), buffer, sizeof buffer, position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        position += got;
    }
}

FileHandle captureFile(const char* name) {
    FileHandle file(memfd_create(name, MFD_CLOEXEC));
    if (!file)
        throw std::runtime_error("cannot create a capture file");
    return file;
}

} // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& arguments, const ChildOptions& options)
    : m_ownGroup(options.ownProcessGroup), m_output(captureFile("child-stdout")),
      m_error(captureFile("child-stderr")) {
    // Everything the child needs is prepared before fork: after it only exec-safe calls.
    const std::vector<std::string> environment = buildEnvironment(options);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const std::string folder = options.workingFolder.string();
    const bool ownGroup = options.ownProcessGroup;

    // Standard input is a socket rather than a pipe: writing to a child that has already
    // ended then fails with EPIPE instead of raising SIGPIPE in the test.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("cannot create the child's input");
    m_input = FileHandle(ends[0]);
    const FileHandle childInput(ends[1]);

    m_started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        dup2(childInput.fd(), STDIN_FILENO);
        dup2(m_output.fd(), STDOUT_FILENO);
        dup2(m_error.fd(), STDERR_FILENO);
        if (ownGroup)
            setpgid(0, 0);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Also here, so that the group exists before the constructor returns, whoever runs first.
    if (ownGroup)
        setpgid(pid, pid);
    m_result.pid = pid;
}

ChildProgram::~ChildProgram() {
    signalChild(SIGKILL);
    reap(true);
}

void ChildProgram::writeInput(std::string_view text) {
    while (!text.empty() && m_input) {
        const ssize_t sent = send(m_input.fd(), text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return; // the child does not read any more
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void ChildProgram::closeInput() {
    m_input.close();
}

std::optional<std::string> ChildProgram::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Whether it had ended is asked first: what it wrote before is then all there.
        const bool ended = reap(false);
        const std::string output = standardOutputNow();
        const std::size_t feed = output.find('\n', m_lineStart);
        if (feed != std::string::npos) {
            std::string line = output.substr(m_lineStart, feed - m_lineStart);
            m_lineStart = feed + 1;
            return line;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string ChildProgram::standardOutputNow() const {
    return contentsOf(m_output);
}

std::string ChildProgram::standardErrorNow() const {
    return contentsOf(m_error);
}

const ChildResult& ChildProgram::wait() {
    closeInput();
    reap(true);
    return m_result;
}

std::optional<int> ChildProgram::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
    return m_result.exitCode;
}

const ChildResult& ChildProgram::stop(int signal) {
    signalChild(signal);
    return wait();
}

void ChildProgram::signalChild(int signal) {
    // The group outlives its leader when the leader ended after starting another program.
    if (m_ownGroup)
        kill(-m_result.pid, signal);
    else if (!reap(false))
        kill(m_result.pid, signal);
}

bool ChildProgram::reap(bool block) {
    if (m_ended)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_result.pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // Anything else than our child's status means someone else reaped it (the programs'
    // own waiting does for a process it waits on): it has ended, with a code we cannot know.
    m_ended = true;
    m_result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_started);
    if (got == m_result.pid)
        m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_result.standardOutput = standardOutputNow();
    m_result.standardError = standardErrorNow();
    return true;
}

ChildOptions headlessProgramOptions(const std::filesystem::path& workingFolder,
                                    const std::filesystem::path& tempFolder) {
    std::filesystem::create_directories(tempFolder);
    ChildOptions options;
    options.workingFolder = workingFolder;
    options.setVariables = {{"QT_QPA_PLATFORM", "offscreen"},
                            {"ORBEN_AUTO_ANSWER", "ok"},
                            {"TMPDIR", tempFolder.string() + "/"},
                            // The programs' private folder: tempFolder/orben-launcher/.
                            {"XDG_CACHE_HOME", tempFolder.string()}};
    return options;
}

ChildResult runChild(const std::vector<std::string>& arguments, const ChildOptions& options,
                     std::string_view input) {
    ChildProgram child(arguments, options);
    child.writeInput(input);
    return child.wait();
}

#include "tests/support/ChildProgram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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

std::string readAll(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

} // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& arguments, const ChildOptions& options) {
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

    m_outputFd = memfd_create("child-stdout", MFD_CLOEXEC);
    m_errorFd = memfd_create("child-stderr", MFD_CLOEXEC);
    if (m_outputFd < 0 || m_errorFd < 0)
        throw std::runtime_error("cannot create capture files");

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork");
    if (pid == 0) {
        dup2(m_outputFd, STDOUT_FILENO);
        dup2(m_errorFd, STDERR_FILENO);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    m_result.pid = pid;
}

ChildProgram::~ChildProgram() {
    if (!m_waited && m_result.pid > 0)
        wait();
    if (m_outputFd >= 0)
        close(m_outputFd);
    if (m_errorFd >= 0)
        close(m_errorFd);
}

const ChildResult& ChildProgram::wait() {
    if (m_waited)
        return m_result;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_result.pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    m_waited = true;
    if (got == m_result.pid)
        m_result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_result.standardOutput = readAll(m_outputFd);
    m_result.standardError = readAll(m_errorFd);
    return m_result;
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

ChildResult runChild(const std::vector<std::string>& arguments, const ChildOptions& options) {
    ChildProgram child(arguments, options);
    return child.wait();
}

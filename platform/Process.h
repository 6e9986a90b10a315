#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Splits a Windows-style command line into arguments with the rules of the Microsoft C
// runtime: white space separates, double quotes group, 2n backslashes before a quote give n
// backslashes and a quote that groups, 2n+1 give n backslashes and a literal quote,
// backslashes elsewhere are literal; inside quotes, a doubled quote is a literal quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// One argument written so that splitCommandLine (and so Process::start and the launcher's
// own reader) gives it back unchanged: always in double quotes, a quote inside escaped,
// backslashes doubled only where they precede a quote.
std::string quoteCommandLineArgument(std::string_view argument);

// A child process started from a Windows-style command line. The first argument names the
// program: a path (either separator, letter case as on Windows) relative to the caller's
// current folder, or a bare name searched in PATH. As with CreateProcess, an unquoted program
// path may contain blanks: longer runs of words are tried until one names an existing file.
// The child inherits no handles besides the standard streams.
class Process {
public:
    // Starts the program with `currentFolder` as its working folder (empty: the caller's).
    // On failure returns nothing and, if `error` is given, says why.
    static std::optional<Process> start(std::string_view commandLine,
                                        const std::string& currentFolder = {},
                                        std::string* error = nullptr);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process(); // does not wait; an unwaited child is reaped by waitForProcessId or at exit

    int pid() const { return m_pid; }

    // Blocks until the child ends; returns its exit code (0..255; killed by a signal:
    // 128 + signal). Calling it again returns the same code.
    int wait();

    // Like wait() but gives up after `milliseconds`; nothing when still running.
    std::optional<int> waitFor(int milliseconds);

private:
    explicit Process(int pid) : m_pid(pid) {}
    int m_pid = -1;
    std::optional<int> m_exitCode;
};

// Waits until the process with this identifier has ended. A process that cannot be opened
// (no such process, or not ours to watch) counts as ended at once.
void waitForProcessId(int pid);

int currentProcessId();

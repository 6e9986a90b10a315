#pragma once

#include "platform/FileHandle.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// Runs a program as a real child process, the way another program would start it: its own
// working folder, an environment built from ours with changes, standard input that the test
// writes, standard output and error captured.
struct ChildOptions {
    std::filesystem::path workingFolder;             // empty: ours
    std::map<std::string, std::string> setVariables; // added or replaced
    std::vector<std::string> unsetVariables;
    // A process group of its own, so that stopping the child also ends whatever it started
    // and left running (a launcher's Relauncher, the launcher that one starts again).
    bool ownProcessGroup = false;
};

struct ChildResult {
    pid_t pid = -1;
    int exitCode = -1; // 0..255; 128 + signal when killed; -1 when someone else reaped it
    std::string standardOutput;
    std::string standardError;
    std::chrono::milliseconds elapsed{0}; // from the start until the end was seen
};

class ChildProgram {
public:
    // `arguments[0]` is the program's path.
    explicit ChildProgram(const std::vector<std::string>& arguments,
                          const ChildOptions& options = {});
    // Kills the child (with its group) if it still runs: a test that failed half-way leaves
    // nothing behind.
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return m_result.pid; }

    void writeInput(std::string_view text);
    // The child reads the end of its input; wait() and stop() close it too.
    void closeInput();

    // The next complete line of standard output without its line feed; nothing when none
    // arrives within `timeout` or the child ended without one.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // What the child (and whatever it started) has written so far; complete after the end.
    std::string standardOutputNow() const;
    std::string standardErrorNow() const;

    // Waits for the end.
    const ChildResult& wait();
    // The exit code once the child has ended; nothing while it still runs after `timeout`.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Sends `signal` (to the whole group with `ownProcessGroup`) and waits for the end.
    const ChildResult& stop(int signal = SIGTERM);

private:
    // True once the end has been seen; collects the result then.
    bool reap(bool block);
    void signalChild(int signal);

    ChildResult m_result;
    bool m_ownGroup = false;
    bool m_ended = false;
    std::chrono::steady_clock::time_point m_started;
    FileHandle m_input;
    FileHandle m_output;
    FileHandle m_error;
    std::size_t m_lineStart = 0;
};

// How a test runs one of the window programs: in `workingFolder`, drawn off screen, every
// message box answered with OK, and with `tempFolder` (created) as its temporary folder.
ChildOptions headlessProgramOptions(const std::filesystem::path& workingFolder,
                                    const std::filesystem::path& tempFolder);

// Starts the program, writes `input` to it and waits for its end.
ChildResult runChild(const std::vector<std::string>& arguments, const ChildOptions& options = {},
                     std::string_view input = {});

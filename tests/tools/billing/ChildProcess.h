#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// A program started by a test with its standard input, output and error on pipes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess(); // kills and reaps the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeInput(const std::string& text);
    void closeInput();
    // One line of standard output without its line feed; "" at end of output or time-out.
    std::string readLine(std::chrono::milliseconds timeout);
    // Sends SIGTERM and returns the exit code (128 + signal when killed by one).
    int stop();
    // Waits for the end and collects the rest of both outputs.
    int wait();
    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_out; }
    const std::string& errors() const { return m_err; }
    // Collects what both outputs hold now, without waiting, and returns the errors so far.
    const std::string& errorsNow() {
        drain(false);
        return m_err;
    }

private:
    void drain(bool untilEnd);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
    std::size_t m_lineStart = 0;
    int m_status = -1;
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Runs a program to its end with `input` on its standard input.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input = "");

/*
 * Starts a program with pipes on its three standard streams and gathers what it writes. Reading
 * goes through drain, which appends to two growing buffers; readLine takes lines from the first,
 * and wait empties both pipes before it reaps the child. A negative m_status marks a child not yet
 * reaped, the only kind that is signalled or waited for.
 */
#include "tests/tools/billing/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Death by a signal follows the shell's convention: SIGKILL is 9, so it gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    signal(SIGPIPE, SIG_IGN); // a child that exits early must not take the test along
    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original pipe ends at exec, while the copies made by dup2 stay open. A
    // child that kept the write end of its own input would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and the unflushed output copied from the parent.
        _exit(127);
    }
    // The parent must drop the child's ends, or its own reads would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_outFd = out[0];
    m_errFd = err[0];
}

ChildProcess::~ChildProcess() {
    if (m_status < 0 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    for (int fd : {m_in, m_outFd, m_errFd}) {
        if (fd >= 0)
            close(fd);
    }
}

void ChildProcess::writeInput(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeInput() {
    if (m_in >= 0)
        close(m_in);
    m_in = -1;
}

void ChildProcess::drain(bool untilEnd) {
    while (m_outFd >= 0 || m_errFd >= 0) {
        // poll ignores negative descriptors, so a stream already closed drops out.
        pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
        if (poll(fds, 2, untilEnd ? -1 : 0) <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            int& fd = i == 0 ? m_outFd : m_errFd;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fd);
                fd = -1;
            } else {
                (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines are served before the clock is checked. With "80\nok\n" the first call
        // returns "80" and moves m_lineStart to 3, leaving m_out whole for output().
        const std::size_t feed = m_out.find('\n', m_lineStart);
        if (feed != std::string::npos) {
            std::string line = m_out.substr(m_lineStart, feed - m_lineStart);
            m_lineStart = feed + 1;
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_outFd < 0)
            return "";
        pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
        poll(fds, m_errFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        drain(false);
    }
}

int ChildProcess::stop() {
    if (m_status < 0)
        kill(m_pid, SIGTERM);
    return wait();
}

int ChildProcess::wait() {
    // Input is closed first for children that read to its end. Both pipes are drained before
    // waitpid, since a child blocked on a full pipe would not exit.
    closeInput();
    drain(true);
    if (m_status < 0)
        waitpid(m_pid, &m_status, 0);
    return exitCodeOf(m_status);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(program, arguments);
    child.writeInput(input);
    RunResult result;
    // wait fills both buffers, so they are copied only after it.
    result.exitCode = child.wait();
    result.out = child.output();
    result.err = child.errors();
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return result;
}

// A program started from a sealed memory file: it runs as written, nobody can change it, and
// nothing of it lies on disk.
#include "platform/SealedProgram.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts the sealed program the way the launcher's window does (cleared close-on-exec in the
// child, then the descriptor's name) and returns what it printed.
std::string outputOf(const FileHandle& program) {
    int output[2];
    if (::pipe(output) != 0)
        return "no pipe";
    const std::string path = sealedProgramPath(program);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        inheritInChild(program.fd());
        ::execl(path.c_str(), path.c_str(), "an argument", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char buffer[256];
    ssize_t count = 0;
    while ((count = ::read(output[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(count));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

} // namespace

TEST(SealedProgram, RunsAsWrittenCannotBeChangedAndLeavesNothingOnDisk) {
    TempDir dir;
    ScopedEnvironment temporary("TMPDIR", dir.str() + "/");
    ScopedEnvironment cache("XDG_CACHE_HOME", dir.str());
    const std::string script = "#!/bin/sh\necho \"sealed ran with $1\"\n";
    std::string problem;
    const FileHandle program = sealedProgram("test-program", script, &problem);
    ASSERT_TRUE(program) << problem;
    EXPECT_EQ(::fcntl(program.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC)
        << "other children of the launcher do not get it";

    EXPECT_EQ(outputOf(program), "sealed ran with an argument\n");

    // Neither a write, nor a resize, nor a mapping for writing changes it.
    EXPECT_EQ(::pwrite(program.fd(), "#!/bin/sh\necho evil\n", 20, 0), -1);
    EXPECT_NE(::ftruncate(program.fd(), 4), 0);
    {
        const FileHandle reopened(::open(sealedProgramPath(program).c_str(), O_WRONLY | O_CLOEXEC));
        if (reopened) {
            EXPECT_EQ(::write(reopened.fd(), "x", 1), -1);
        }
    }
    EXPECT_EQ(outputOf(program), "sealed ran with an argument\n");

    EXPECT_TRUE(fs::is_empty(dir.path()));
}

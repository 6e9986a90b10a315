/*
 * Checks a lock that is known by name across processes. Forked children play the other program
 * instances and report through their exit codes or a pipe whether the name was already taken. The
 * fixture points XDG_RUNTIME_DIR at a folder of the test's own, which keeps the lock files away
 * from a running program and lets the tests inspect their names.
 */
#include "platform/NamedMutex.h"

#include "tests/platform/PlatformTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The order of a directory listing is unspecified, so sort the result when more than one file is
// expected.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Runs `body` in a forked child and returns its exit code.
template <typename Body> int inChild(Body body) {
    // The child leaves through _exit, which skips exit handlers and static destructors, so the
    // copied test program does not finish its run a second time.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, distinct from the 0 and 1 the tests return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class NamedMutexTest : public ::testing::Test {
protected:
    TempDir runtime;
    // Needs the folder's path, so it must stay declared after `runtime`.
    ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.str()};
};

TEST_F(NamedMutexTest, AnotherProcessSeesTheNameHeldUntilItIsReleased) {
    const char* const name = "ORBEN Mutex";
    const auto childSeesItHeld = [&] {
        // The child's own lock is gone when the child has ended, so one probe does not disturb the
        // next.
        return inChild([&] { return NamedMutex(name).alreadyExisted() ? 1 : 0; });
    };
    EXPECT_EQ(childSeesItHeld(), 0);
    {
        NamedMutex held(name);
        EXPECT_FALSE(held.alreadyExisted());
        EXPECT_EQ(childSeesItHeld(), 1);
        EXPECT_EQ(inChild([] { return NamedMutex("Other Mutex").alreadyExisted() ? 1 : 0; }), 0);
    }
    EXPECT_EQ(childSeesItHeld(), 0);
}

TEST_F(NamedMutexTest, ACrashedHolderDoesNotBlockTheNextStart) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        NamedMutex held("ORBEN Mutex");
        // 'h' reports that the child got the name, 'x' that it was already held. The byte also
        // tells the parent that the lock is in place.
        const char byte = held.alreadyExisted() ? 'x' : 'h';
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, the read below returns 0 instead of blocking if the
    // child dies early.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(byte, 'h');

    EXPECT_TRUE(NamedMutex("ORBEN Mutex").alreadyExisted());
    // SIGKILL runs no destructor, so the release must come from the system. The wait that follows
    // makes sure the process is gone before the name is tried again.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(NamedMutex("ORBEN Mutex").alreadyExisted());
}

TEST_F(NamedMutexTest, ASecondObjectInTheSameProcessSeesItToo) {
    NamedMutex first("ORBEN Mutex");
    // A lock owned by the process as a whole, as with classic fcntl locks, would let this second
    // object in.
    NamedMutex second("ORBEN Mutex");
    EXPECT_FALSE(first.alreadyExisted());
    EXPECT_TRUE(second.alreadyExisted());
}

TEST_F(NamedMutexTest, TheLockFileIsASafeNameInTheRuntimeFolder) {
    NamedMutex spaced("ORBEN Mutex");
    NamedMutex underscored("ORBEN_Mutex");
    NamedMutex escaping("../../x/y");
    EXPECT_FALSE(underscored.alreadyExisted());
    EXPECT_FALSE(escaping.alreadyExisted());
    std::vector<std::string> files = filesIn(runtime.path());
    std::sort(files.begin(), files.end());
    // Other characters become '_' and two hex digits: a space is _20, '/' is _2F. The underscore
    // itself becomes _5F, which keeps "ORBEN Mutex" and "ORBEN_Mutex" apart, and without a '/' no
    // name can lead out of the folder.
    const std::vector<std::string> expected = {"orben-mutex-.._2F.._2Fx_2Fy.lock",
                                               "orben-mutex-ORBEN_20Mutex.lock",
                                               "orben-mutex-ORBEN_5FMutex.lock"};
    EXPECT_EQ(files, expected);
}

TEST_F(NamedMutexTest, WithoutARuntimeFolderTheTemporaryFolderIsUsed) {
    TempDir temporary;
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnvironment tmpdir("TMPDIR", temporary.str());
    NamedMutex held("ORBEN Mutex");
    EXPECT_EQ(filesIn(temporary.path()),
              std::vector<std::string>{"orben-mutex-ORBEN_20Mutex.lock"});
}

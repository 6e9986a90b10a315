/*
 * Starts real child processes, mostly small shell commands, and checks what they leave behind: an
 * exit code, a file in the working folder, or the time they took. Tests of the command line let a
 * script write its arguments to args.txt and compare that file with the expected lines. The
 * waitForProcessId tests use processIsGone to look at the process table independently of the code
 * under test. They also check that waiting by id leaves the exit code available to the Process
 * object.
 */
#include "platform/Process.h"

#include "tests/platform/PlatformTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes its arguments, one per line, to args.txt in its working folder.
const char* const argumentsScript = R"(for a in "$@"; do printf '%s\n' "$a"; done > args.txt
)";

std::string lines(std::initializer_list<const char*> items) {
    std::string text;
    for (const char* item : items)
        text += std::string(item) + "\n";
    return text;
}

// Signal 0 delivers nothing and only asks whether the id exists. A zombie still has its id, so its
// state is read from /proc as well: in "12 (sh) Z 1" the letter stands two places after the
// closing parenthesis. The last parenthesis is searched for because a program name may contain
// some itself. If the stat file vanishes in between, the line is empty and the answer is false
// until the next call.
bool processIsGone(int pid) {
    if (kill(pid, 0) != 0)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

TEST(Process, RunsInTheGivenFolderAndReportsTheExitCode) {
    TempDir dir;
    std::string error;
    std::optional<Process> process =
        Process::start(R"(/bin/sh -c "pwd > where.txt; exit 7")", dir.str(), &error);
    ASSERT_TRUE(process) << error;
    EXPECT_GT(process->pid(), 0);
    EXPECT_EQ(process->wait(), 7);
    // The child can be reaped only once, so the second call must answer from a kept result.
    EXPECT_EQ(process->wait(), 7);
    EXPECT_EQ(readFile(dir / "where.txt"), fs::canonical(dir.path()).string() + "\n");
}

TEST(Process, FindsABareProgramNameInPath) {
    std::optional<Process> process = Process::start(R"(sh -c "exit 5")");
    ASSERT_TRUE(process);
    EXPECT_EQ(process->wait(), 5);
}

TEST(Process, ProgramPathWithBlanksAndOtherLetterCase) {
    TempDir dir;
    writeScript(dir / "My Programs" / "Run Me.sh", argumentsScript);
    // On disk the folder is "My Programs" with Unix separators, so both the backslashes and the
    // letter case have to be resolved.
    const std::string folder = dir.str() + R"(\my programs\)";
    const struct {
        std::string commandLine;
        std::string arguments;
    } cases[] = {
        {"\"" + folder + "run me.SH\" one \"two words\" \"say \\\"hi\\\"\"",
         lines({"one", "two words", "say \"hi\""})},
        // Unquoted, the longer runs of words are tried until one names the program.
        {folder + "RUN ME.sh alpha beta", lines({"alpha", "beta"})},
        {"\"" + folder + "Run Me.sh\"", ""},
    };
    // The last case passes no arguments: the script's loop then prints nothing, but its
    // redirection still empties args.txt, so lines of the case before cannot remain.
    for (const auto& c : cases) {
        std::string error;
        std::optional<Process> process = Process::start(c.commandLine, dir.str(), &error);
        ASSERT_TRUE(process) << c.commandLine << ": " << error;
        EXPECT_EQ(process->wait(), 0);
        EXPECT_EQ(readFile(dir / "args.txt"), c.arguments) << c.commandLine;
    }
}

TEST(Process, RelativeProgramPathIsTheCallersNotTheChilds) {
    TempDir dir;
    writeScript(dir / "Bin" / "tool.sh", argumentsScript);
    fs::create_directories(dir / "work");
    // The program exists only below this folder, while the child runs in "work". Looking it up
    // after the change of folder would search work/Bin and fail.
    ScopedCurrentFolder inside(dir.path());
    std::string error;
    std::optional<Process> process = Process::start(R"(.\BIN\Tool.sh x)", "work", &error);
    ASSERT_TRUE(process) << error;
    EXPECT_EQ(process->wait(), 0);
    EXPECT_EQ(readFile(dir / "work" / "args.txt"), "x\n");
}

TEST(Process, FailuresToStartAreReportedAtOnce) {
    TempDir dir;
    writeFile(dir / "data.txt", "not a program");
    writeFile(dir / "noexec.sh", "#!/bin/sh\nexit 0\n");
    // Without any execute bit even root may not run the file, so the case holds for every account.
    fs::permissions(dir / "noexec.sh", fs::perms::owner_read | fs::perms::owner_write);
    writeFile(dir / "garbage.exe", "MZ this is no program for this system");
    // The execute bits are set here, so only the attempt to load the file can reveal the failure.
    fs::permissions(dir / "garbage.exe", fs::perms::owner_all);
    const struct {
        std::string commandLine;
        std::string folder;
        std::string errorMentions;
    } cases[] = {
        {"", "", "empty"},
        {dir.str() + "/missing.exe a b", "", "missing.exe"},
        {dir.str() + "/noexec.sh", "", "noexec.sh"},
        {dir.str() + "/garbage.exe", "", "garbage.exe"},
        {dir.str(), "", "folder"},
        {"no-such-program-anywhere-orben", "", "no-such-program-anywhere-orben"},
        {"/bin/sh -c true", dir.str() + "/no such folder", "no such folder"},
        {"/bin/sh -c true", dir.str() + "/data.txt", "data.txt"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Process::start(c.commandLine, c.folder, &error)) << c.commandLine;
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    }
    // The error argument is optional; a failure must work without it too.
    EXPECT_FALSE(Process::start(dir.str() + "/missing.exe"));
}

TEST(Process, WaitForGivesUpAfterTheTimeout) {
    std::optional<Process> process = Process::start("sleep 10");
    ASSERT_TRUE(process);
    // An empty result means the child is still running; a timeout of 0 only polls.
    EXPECT_EQ(process->waitFor(0), std::nullopt);
    EXPECT_EQ(process->waitFor(50), std::nullopt);
    kill(process->pid(), SIGKILL);
    // SIGKILL is 9, so the result is 137, and wait() must repeat it afterwards.
    EXPECT_EQ(process->waitFor(10000), 128 + SIGKILL);
    EXPECT_EQ(process->wait(), 128 + SIGKILL);

    std::optional<Process> quick = Process::start(R"(/bin/sh -c "exit 3")");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->waitFor(10000), 3);
}

TEST(Process, ExitCodesAreEightBitsAndSignalsAddTo128) {
    // In the last case $$ is the shell's own id, so the shell ends by SIGTERM, which is 15, and
    // 143 is expected.
    const struct {
        const char* commandLine;
        int exitCode;
    } cases[] = {
        {R"(/bin/sh -c "exit 0")", 0},
        {R"(/bin/sh -c "exit 100")", 100},
        {R"(/bin/sh -c "exit 255")", 255},
        {R"(/bin/sh -c "kill -TERM $$")", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        std::optional<Process> process = Process::start(c.commandLine);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->wait(), c.exitCode) << c.commandLine;
    }
}

TEST(Process, MovedProcessKeepsTheChild) {
    std::optional<Process> started = Process::start(R"(/bin/sh -c "exit 9")");
    ASSERT_TRUE(started);
    Process moved = std::move(*started);
    // The moved-from object must give up the id, or two objects would wait for one child.
    EXPECT_EQ(started->pid(), -1);
    EXPECT_EQ(moved.wait(), 9);
}

TEST(Process, ChildInheritsNoHandles) {
    const int fd = open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    // Descriptors 0 to 2 are the standard streams, which a child has anyway, so the check needs a
    // higher one.
    ASSERT_GE(fd, 3);
    const std::string test = "[ -e /proc/self/fd/" + std::to_string(fd) + " ]";
    std::optional<Process> process = Process::start("/bin/sh -c \"" + test + "\"");
    ASSERT_TRUE(process);
    // The test command yields 1 when the path does not exist, so 1 here means the descriptor was
    // not inherited.
    EXPECT_EQ(process->wait(), 1);
    close(fd);
}

TEST(WaitForProcessId, WaitsForALiveChildAndKeepsItsExitCode) {
    // Taken before the start, so the child's 300 ms lie wholly inside the measured time; the limit
    // of 250 leaves some margin.
    const auto begin = std::chrono::steady_clock::now();
    std::optional<Process> process = Process::start(R"(/bin/sh -c "sleep 0.3; exit 4")");
    ASSERT_TRUE(process);
    waitForProcessId(process->pid());
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    EXPECT_TRUE(processIsGone(process->pid()));
    EXPECT_EQ(process->wait(), 4);
}

TEST(WaitForProcessId, AnEndedChildNotYetWaitedForCountsAsEnded) {
    std::optional<Process> process = Process::start(R"(/bin/sh -c "exit 6")");
    ASSERT_TRUE(process);
    while (!processIsGone(process->pid()))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    waitForProcessId(process->pid()); // a zombie: must return at once
    // Even the zombie's entry is gone, so the wait by id has reaped the child. Its exit code must
    // have been kept for the wait() that follows.
    EXPECT_EQ(kill(process->pid(), 0), -1);
    EXPECT_EQ(process->wait(), 6);
}

TEST(WaitForProcessId, WaitsForAProcessThatIsNotOurChild) {
    TempDir dir;
    const auto begin = std::chrono::steady_clock::now();
    // The shell puts sleep in the background, notes its id and ends at once. The sleep then has
    // another parent, so waitpid cannot be used on it from here.
    std::optional<Process> shell =
        Process::start(R"(/bin/sh -c "sleep 0.3 & echo $! > pid.txt")", dir.str());
    ASSERT_TRUE(shell);
    ASSERT_EQ(shell->wait(), 0);
    const int orphan = std::stoi(readFile(dir / "pid.txt"));
    waitForProcessId(orphan);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    EXPECT_TRUE(processIsGone(orphan));
}

TEST(WaitForProcessId, ADeadOrInvalidProcessCountsAsEnded) {
    std::optional<Process> process = Process::start(R"(/bin/sh -c "exit 0")");
    ASSERT_TRUE(process);
    ASSERT_EQ(process->wait(), 0);
    // These calls return nothing to check; the test passes when each of them comes back. To kill()
    // 0 and -1 would mean whole groups of processes, so they cannot be treated as ordinary ids.
    waitForProcessId(process->pid());
    waitForProcessId(0);
    waitForProcessId(-1);
    waitForProcessId(0x7FFFFFFF);
}

TEST(Process, CurrentProcessId) {
    EXPECT_EQ(currentProcessId(), static_cast<int>(getpid()));
}

// The self-updater's logic without a window: reading its command line and the restart
// command line.

#include "platform/Process.h"
#include "relauncher/RelauncherArguments.h"
#include "relauncher/RestartCommandLine.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(RelauncherArguments, ReadsTheFiveTokensAndRestoresSpaces) {
    auto arguments = parseRelauncherArguments(
        {"4242", "http://h/New|Launcher.pak", "/opt/My|Games/ORBEN_Launcher", "1234",
         "0123456789abcdef0123456789ABCDEF", "extra", "tokens"});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->launcherProcessId, 4242u);
    EXPECT_EQ(arguments->packageUrl, "http://h/New Launcher.pak");
    EXPECT_EQ(arguments->launcherPath, "/opt/My Games/ORBEN_Launcher");
    EXPECT_EQ(arguments->packageSize, 1234);
    EXPECT_EQ(arguments->expectedDigest, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(RelauncherArguments, RefusesMissingOrZeroTokens) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1", "http://h/p", "/l", "10"},        // four tokens
        {"0", "http://h/p", "/l", "10", "d"},   // no process
        {"abc", "http://h/p", "/l", "10", "d"}, // reads as 0
        {"1", "http://h/p", "/l", "0", "d"},    // size 0
        {"1", "", "/l", "10", "d"},
        {"1", "http://h/p", "", "10", "d"},
        {"1", "http://h/p", "/l", "10", ""},
    };
    for (const auto& tokens : cases)
        EXPECT_FALSE(parseRelauncherArguments(tokens)) << ::testing::PrintToString(tokens);
}

TEST(RestartCommandLine, ThePathSurvivesTheCommandLineSplitter) {
    const std::vector<std::string> paths = {
        "/opt/ORBEN/ORBEN_Launcher",
        "/home/player/My Games/ORBEN Launcher",
        "C:\\Program Files\\ORBEN\\",
        "/odd\"name/with \\\"quotes\\",
        "/tab\there",
    };
    for (const std::string& path : paths) {
        const std::string commandLine = buildRestartCommandLine(path, 31337);
        EXPECT_EQ(splitCommandLine(commandLine), (std::vector<std::string>{path, "ID:31337"}))
            << commandLine;
    }
}

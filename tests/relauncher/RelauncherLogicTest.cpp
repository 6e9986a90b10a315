// The self-updater's logic without a window: reading its command line and the restart
// command line.

#include "common/BarredToken.h"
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

// Checks the argument parser and the restart command line as functions on text, with no Relauncher
// process involved. The parser gets either literal tokens or tokens made by barredToken and
// carried through quoteCommandLineArgument and splitCommandLine, so writer and reader are tested
// against each other. The restart line is tested the same way, by splitting what was built.
TEST(RelauncherArguments, ReadsTheFiveTokensAndRestoresSpaces) {
    auto arguments = parseRelauncherArguments(
        {"4242", "http://h/New|Launcher.pak", "/opt/My|Games/ORBEN_Launcher", "1234",
         "0123456789abcdef0123456789ABCDEF", "extra", "tokens"});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->launcherProcessId, 4242u);
    EXPECT_EQ(arguments->packageUrl, "http://h/New Launcher.pak");
    EXPECT_EQ(arguments->launcherPath, "/opt/My Games/ORBEN_Launcher");
    EXPECT_EQ(arguments->packageSize, 1234);
    // The lower-case half of the digest comes out in upper case, and the two tokens after the
    // fifth are ignored.
    EXPECT_EQ(arguments->expectedDigest, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(RelauncherArguments, PathsAndUrlsComeThroughWholeWhateverTheyHold) {
    // These texts hold the characters the encoding itself uses. A reader that turned each '|' into
    // a space would give back "/home/a b/" for the first one.
    const std::vector<std::string> texts = {
        "/home/a|b/.local/share/orben-launcher/ORBEN_Launcher",
        "/home/back\\slash\\/My Games/ORBEN Launcher",
        "/odd/%7C%7c%25%2|% |%|/\"quoted\" name\\",
        "http://h/New%20Launcher.pak?x=%25&y=|",
    };
    for (const std::string& text : texts) {
        const std::string token = barredToken(text);
        EXPECT_EQ(token.find(' '), std::string::npos) << token;
        const std::vector<std::string> tokens =
            splitCommandLine("Relauncher 7 " + quoteCommandLineArgument(token) + " " +
                             quoteCommandLineArgument(token) + " 10 d");
        // The splitter also returns the program name, which the parser does not expect, so the
        // range starts one past it.
        const auto arguments =
            parseRelauncherArguments(std::vector<std::string>(tokens.begin() + 1, tokens.end()));
        ASSERT_TRUE(arguments) << text;
        EXPECT_EQ(arguments->packageUrl, text);
        EXPECT_EQ(arguments->launcherPath, text);
    }
    // A text without a real '|' or an escape keeps the form peers have always read.
    EXPECT_EQ(barredToken("/opt/My Games/100% ORBEN"), "/opt/My|Games/100%|ORBEN");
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
    // The digest "d" is accepted in the test above, so no row is refused because of its length.
    for (const auto& tokens : cases)
        EXPECT_FALSE(parseRelauncherArguments(tokens)) << ::testing::PrintToString(tokens);
}

TEST(RestartCommandLine, ThePathSurvivesTheCommandLineSplitter) {
    // A trailing backslash is a hard case: put in quotes unchanged, it would escape the closing
    // quote and pull the ID field into the path.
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

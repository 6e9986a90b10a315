// The launcher's command line and the wait for the self-updater that started it.

#include "launcher/core/LauncherCommandLine.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"
#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <csignal>

// "ID:" without digits gives process 0, which is not the same as kNoProcess, the value when there
// is no ID field. The section prefix is made from the game number and stays empty when that is -1.
TEST(LauncherCommandLine, FieldsInAnyCaseAndOrder) {
    const struct {
        const char* line;
        std::uint32_t processId;
        int game;
        const char* prefix;
    } cases[] = {
        {"", LauncherCommandLine::kNoProcess, -1, ""},
        {"id:123 game:2", 123, 2, "Game2"},
        {"GAME:3 ID:77", 77, 3, "Game3"},
        {"ID:0", 0, -1, ""},
        {"Game:12", LauncherCommandLine::kNoProcess, 12, "Game12"},
        {"ID:", 0, -1, ""},
    };
    for (const auto& c : cases) {
        const LauncherCommandLine parsed = parseLauncherCommandLine(c.line);
        EXPECT_EQ(parsed.waitProcessId, c.processId) << c.line;
        EXPECT_EQ(parsed.gameNumber, c.game) << c.line;
        EXPECT_EQ(parsed.gameSectionPrefix, c.prefix) << c.line;
    }
}

TEST(LauncherCommandLine, WaitsForTheNamedProcessToEnd) {
    LauncherFolder folder;
    // The child lives long enough for the wait to have something to block on; returning at once
    // would leave it running and fail the signal check.
    ChildProgram child({"/bin/sleep", "0.4"});
    waitForPredecessor(static_cast<std::uint32_t>(child.pid()));
    // The child has ended and was reaped: signal 0 finds no such process any more.
    EXPECT_NE(kill(child.pid(), 0), 0);
    EXPECT_NE(folder.log().find("命令行有效，程序已更新。"), std::string::npos);
}

TEST(LauncherCommandLine, LogsWhenThereIsNothingToWaitFor) {
    LauncherFolder folder;
    // No ID field is a normal start. Process 0, which "ID:0" and "ID:" both give, is logged as an
    // invalid argument instead.
    waitForPredecessor(LauncherCommandLine::kNoProcess);
    waitForPredecessor(0);
    const std::string log = folder.log();
    EXPECT_NE(log.find("color=\"#000000\">无更新参数，正常启动。"), std::string::npos);
    EXPECT_NE(log.find("color=\"#E7651A\"><b>无效的命令行参数！"), std::string::npos);
}

// Starting the game client and the configuration program as real child processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "common/HtmlLog.h"
#include "launcher/core/GameLaunch.h"
#include "platform/Gbk.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Splits on newline alone, so a final newline adds no empty entry and an empty file gives an empty
// vector. An argument that itself held a newline would come back as two entries.
std::vector<std::string> readLines(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits for the recording the child writes when it has started.
std::vector<std::string> waitForRecording(const fs::path& file) {
    // Polls up to 5000 times with a sleep of at least 1 ms, so a child that writes nothing costs
    // about five seconds or more. The result is then an empty vector, which makes the caller's
    // comparison fail instead of hanging the run.
    for (int i = 0; i < 5000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(1ms);
    return fs::exists(file) ? readLines(file) : std::vector<std::string>{};
}

// Each test runs with a temporary directory as the working directory and a game folder below it,
// in which the client and the configuration program are copies of one recording program. SetUp
// fills the state for a launch that succeeds; a test then changes only the fields it is about and
// looks at the recording, the prompt or the log.
class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The working directory belongs to the whole process, so it is kept here and put back in
        // TearDown; otherwise later tests would start in this test's folder.
        m_oldFolder = fs::current_path();
        fs::current_path(dir.path()); // the launcher's folder: Log.htm goes here
        LogOpen(LogVariant::Launcher);
        // Both folder names contain a space, so every launch here also checks that the path is not
        // split at spaces.
        game = dir / "My Games" / "Glimmora Online";
        fs::create_directories(game / "Bin" / "Exp2");
        fs::create_directories(game / "Bin" / "Exp3");
        fs::copy_file(RECORD_ARGS_PATH, game / "client.bin");
        fs::copy_file(RECORD_ARGS_PATH, game / "setup.bin");

        state.catalogue.gameCount = 1;
        state.choices.selectedGameIndex = 0;
        // The name has a say in the command line: with this one data-file words are added, while
        // ServerTextsStayOneArgumentEach shortens it and gets none.
        state.catalogue.games[0].Name = "Glimmora 星辰";
        state.catalogue.games[0].EXE = "client.bin";
        state.catalogue.games[0].Argsline = "-window -lang:zh";
        state.choices.selectedGameName = state.catalogue.games[0].Name;
        state.choices.installFolder = game.string();
        // A backslash follows a path with native separators, so the launch code has to cope with
        // both kinds in one string.
        state.choices.clientProgramPath = game.string() + "\\client.bin";
        state.choices.configExe = "setup.bin";
        state.choices.clientArgs = "region:7";
    }
    void TearDown() override {
        // The log is closed while its folder is still the working directory. The fixture's
        // members, dir among them, are destroyed only after TearDown has returned.
        LogClose();
        fs::current_path(m_oldFolder);
    }
    static bool logHas(const TempDir& dir, const std::string& text) {
        // The log is searched as GBK bytes, so the UTF-8 literal has to be converted first or
        // Chinese text would not be found.
        return readFile(dir / "Log.htm").find(utf8ToGbk(text)) != std::string::npos;
    }

    TempDir dir;
    fs::path game;
    LauncherState state;
    RecordingPrompt prompt;

private:
    fs::path m_oldFolder;
};

TEST_F(GameLaunchTest, DataFileWordsFollowTheNamingRule) {
    for (const char* name :
         {"Anime_12.bin", "GraphicInfo_Lux_3.bin", "graphic_7.BIN", "_x.bin", "notes.txt"})
        writeFile(game / "Bin" / name, "");
    // A directory whose name fits the anime pattern; it must not produce a word.
    fs::create_directories(game / "Bin" / "anime_folder.bin");
    // The pattern matches without regard to case. Anime_12.bin becomes animebin:12: the
    // lower-cased first part, the extension joined to it, then the number after a colon. Each word
    // brings its own leading space.
    EXPECT_EQ(DataFileWords(state.choices.installFolder + "\\Bin\\anime*.bin"), " animebin:12");
    // A middle part moves behind the extension: GraphicInfo_Lux_3.bin gives graphicinfobin_lux:3.
    // The upper-case extension of graphic_7.BIN is matched and lower-cased too.
    EXPECT_EQ(DataFileWords(state.choices.installFolder + "\\Bin\\graphic*.bin"),
              " graphicinfobin_lux:3 graphicbin:7");
    // With nothing before the underscore and no number, the word is just the name without its
    // extension.
    EXPECT_EQ(DataFileWords(state.choices.installFolder + "\\Bin\\_*.bin"), " _x");
    EXPECT_EQ(DataFileWords(state.choices.installFolder + "\\Bin\\coordinate*.bin"), "");
}

TEST_F(GameLaunchTest, BillingNumberIsWrittenInBase32) {
    // The digits run from 0 to 9 and then a to v, without leading zeros. 1000 is 31 * 32 + 8,
    // hence v8. Seven digits cover 32 bits, the first holding only the top two: 0x80000005 starts
    // with 2 and ends with 5.
    const std::pair<std::uint32_t, std::string> cases[] = {{0, "0"},
                                                           {31, "v"},
                                                           {32, "10"},
                                                           {1000, "v8"},
                                                           {0x80000005u, "2000005"},
                                                           {4294967295u, "3vvvvvv"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(base32Text(value), text) << value;
}

TEST_F(GameLaunchTest, ClientGetsItsExactArgumentsInTheGameFolder) {
    writeFile(game / "Bin" / "anime_1.bin", "");
    // This file lies in Exp2 and not directly in Bin, yet its word is expected, so the search has
    // to include that subfolder.
    writeFile(game / "Bin" / "Exp2" / "Graphic_2.bin", "");
    writeFile(game / "Bin" / "coordinate_5.bin", "");
    GameClientSession session{"战士", "tok-0123", 1000};
    ASSERT_TRUE(LaunchClient(state, session, prompt));
    // The order is part of the check: the game folder, the catalogue's Argsline split at its
    // space, clientArgs, the data-file words, then the session's values. The billing number 1000
    // arrives as v8.
    EXPECT_EQ(waitForRecording(game / "recorded-args.txt"),
              (std::vector<std::string>{fs::canonical(game).string(), "-window", "-lang:zh",
                                        "region:7", "animebin:1", "graphicbin:2", "coordinatebin:5",
                                        "gameid:战士", "glt:tok-0123", "rbs_no:v8"}));
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(GameLaunchTest, ServerTextsStayOneArgumentEach) {
    state.catalogue.games[0].Name = "星辰"; // no data-file words
    // A matching data file is present, so the missing animebin word below can only come from the
    // changed game name.
    writeFile(game / "Bin" / "anime_1.bin", "");
    // Quotes and spaces inside the values must reach the child unchanged, each value still within
    // a single argument.
    GameClientSession session{"Two \"Words\"", "a b", 0};
    ASSERT_TRUE(LaunchClient(state, session, prompt));
    EXPECT_EQ(
        waitForRecording(game / "recorded-args.txt"),
        (std::vector<std::string>{fs::canonical(game).string(), "-window", "-lang:zh", "region:7",
                                  "gameid:Two \"Words\"", "glt:a b", "rbs_no:0"}));
}

TEST_F(GameLaunchTest, ClientThatCannotStartIsReportedForTheLauncherToEnd) {
    // Neither path leads to a program: SetUp puts client.bin into the game folder only, not into
    // its parent.
    for (const std::string exe : {"missing.bin", "../client.bin"}) {
        // A fresh prompt for each round, so the comparisons below see exactly one box.
        prompt = RecordingPrompt();
        state.catalogue.games[0].EXE = exe;
        state.choices.clientProgramPath = game.string() + "\\" + exe;
        EXPECT_FALSE(LaunchClient(state, GameClientSession{"a", "b", 1}, prompt)) << exe;
        EXPECT_EQ(prompt.boxes, std::vector<std::string>{
                                    "错误: 启动客户端程序失败！\n这也许是由于数据更新造成的，\n"
                                    "请重新启动本程序。"});
        EXPECT_EQ(prompt.owners, std::vector<MessageOwner>{MessageOwner::None});
    }
    EXPECT_TRUE(logHas(dir, "启动客户端程序失败"));
}

TEST_F(GameLaunchTest, ConfigurationProgramIsWaitedFor) {
    {
        // The delay applies to this one start only; the scope ends before the failing start below.
        const ScopedEnvironment slowProgram("ORBEN_RECORD_DELAY_MS", "300");
        StartConfigProgram(state, prompt);
    }
    // Nothing polls here, unlike in the client tests: the file must already exist when
    // StartConfigProgram returns.
    EXPECT_TRUE(fs::exists(game / "recorded-args.txt")); // written before it ended
    EXPECT_TRUE(prompt.boxes.empty());

    // The earlier start left no box, so the single one expected below belongs to this failure. It
    // names the game, while the log text checked after it does not.
    state.choices.configExe = "nosuch.bin";
    StartConfigProgram(state, prompt);
    EXPECT_EQ(prompt.boxes,
              std::vector<std::string>{"错误: 游戏《Glimmora 星辰》设置程序启动失败！\n"
                                       "请确认设置程序存在于该游戏目录下。"});
    EXPECT_TRUE(logHas(dir, "游戏设置程序启动失败！"));
}

} // namespace

/*
 * Runs the INI reader and writer against real files in a folder of the test's own. Most tests put
 * exact bytes on disk or let the write function create them, then check both the parsed answer and
 * the raw file content, because a write must leave unrelated bytes alone. Lookups name a section,
 * a key, a default and the file, and ignore case in all the names, the file's included. Defaults
 * differ from the stored values wherever a failed lookup could otherwise pass for a hit.
 */
#include "platform/Ini.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must stay declared after it. This is just a path: a test that needs
    // content has to write the file first.
    std::string file = (dir / "Marvosa.ini").string();
};

TEST_F(IniTest, MissingFileGivesTheDefaults) {
    EXPECT_EQ(getPrivateProfileInt("Settings", "Game", -1, file), -1);
    EXPECT_EQ(getPrivateProfileString("Settings", "LastRun", "none", file), "none");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(IniTest, WriteCreatesFileAndSectionAndReadsBackWithoutCase) {
    ASSERT_TRUE(writePrivateProfileString("Settings", "LastRun", "2026-12-15", file));
    ASSERT_TRUE(writePrivateProfileString("Settings", "Game", "-1", file));
    ASSERT_TRUE(writePrivateProfileString("Game1", "abc_License", "0", file));
    // Pins the layout of a file written from nothing: keys follow in the order of the calls, a
    // blank line parts two sections, and lines end in a bare line feed.
    EXPECT_EQ(readFile(file),
              "[Settings]\nLastRun=2026-12-15\nGame=-1\n\n[Game1]\nabc_License=0\n");

    EXPECT_EQ(getPrivateProfileInt("SETTINGS", "game", 5, file), -1);
    EXPECT_EQ(getPrivateProfileString("settings", "LASTRUN", "", file), "2026-12-15");
    EXPECT_EQ(getPrivateProfileInt("game1", "ABC_license", 1, file), 0);
    // The section is missing here, while on the next line the section exists and just the key is
    // missing; both give the default.
    EXPECT_EQ(getPrivateProfileInt("Game2", "abc_License", 1, file), 1);
    EXPECT_EQ(getPrivateProfileInt("Settings", "Region", -1, file), -1);
}

TEST_F(IniTest, WriteChangesOnlyTheValueAndKeepsEverythingElse) {
    // Carriage returns, a comment, a padded key line and a second section with the same key are
    // all there to be disturbed by a careless write.
    writeFile(file, "; made by hand\r\n[Settings]\r\n  Game = 1 \r\nAutoSelect=1\r\n\r\n"
                    "[Game7Settings]\r\nGame=3\r\n");
    ASSERT_TRUE(writePrivateProfileString("settings", "GAME", "2", file));
    ASSERT_TRUE(writePrivateProfileString("Settings", "Region", "4", file));
    ASSERT_TRUE(writePrivateProfileString("Game7Settings", "NoPrompt", "1", file));
    ASSERT_TRUE(writePrivateProfileString("New", "Key", "v", file));
    // The changed line loses its padding but keeps the file's spelling "Game", although the call
    // said "GAME". Region lands after the last key of its section and before the blank line, and
    // new lines take over the file's CR LF endings.
    EXPECT_EQ(readFile(file), "; made by hand\r\n[Settings]\r\nGame=2\r\nAutoSelect=1\r\n"
                              "Region=4\r\n\r\n[Game7Settings]\r\nGame=3\r\nNoPrompt=1\r\n\r\n"
                              "[New]\r\nKey=v\r\n");
    EXPECT_EQ(getPrivateProfileInt("Game7Settings", "Game", -1, file), 3);
}

TEST_F(IniTest, ALastLineWithoutLineFeedStaysIntact) {
    // The write has to end this line first; otherwise the new key would run into it as
    // "Game=1Region=2".
    writeFile(file, "[Settings]\nGame=1");
    ASSERT_TRUE(writePrivateProfileString("Settings", "Region", "2", file));
    EXPECT_EQ(readFile(file), "[Settings]\nGame=1\nRegion=2\n");
}

TEST_F(IniTest, IntegersAreTheNumberAtTheStartOfTheValue) {
    // Parsing stops at the first character that is no digit, so "0x10" gives 0, and text without a
    // number gives 0 and not the default. Only the empty value yields the default 99. 4294967297
    // is 2^32 + 1 and wraps to 1 in 32 bits. Blanks and one pair of quotes go before the number is
    // read.
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"12abc", 12},     {"abc", 0},   {"-1", -1},  {"+7", 7},
        {"  42  ", 42},    {"-", 0},     {"0x10", 0}, {"2147483647", 2147483647},
        {"4294967297", 1}, {"\"5\"", 5}, {"", 99},
    };
    for (const auto& c : cases) {
        writeFile(file, std::string("[S]\nk=") + c.value + "\n");
        EXPECT_EQ(getPrivateProfileInt("S", "k", 99, file), c.expected) << c.value;
    }
}

TEST_F(IniTest, ReadingIgnoresCommentsStrayLinesAndQuotes) {
    // The first match wins twice over: k keeps its first value, and the second [S] is not
    // searched, so "other" is not found. A key ahead of any section header belongs to none.
    writeFile(file, "orphan=1\n[S]\n;k=comment\nno equals sign\nk = \"quoted value\" \n"
                    "k=second\n[S]\nother=1\n");
    EXPECT_EQ(getPrivateProfileString("S", "k", "", file), "quoted value");
    EXPECT_EQ(getPrivateProfileString("S", "orphan", "none", file), "none");
    EXPECT_EQ(getPrivateProfileString("S", "other", "none", file), "none");
}

TEST_F(IniTest, GbkBytesAreKeptAsTheyAre) {
    const std::string section = "\xD3\xCE\xCF\xB7"; // 游戏
    // The '=' inside shows that a line is split at its first one. The last byte, 0xFF, would turn
    // into a question mark if the value went through gbkToUtf8.
    const std::string value = "\xB4\xED\xCE\xF3=\x80\xFF";
    ASSERT_TRUE(writePrivateProfileString(section, "Name", value, file));
    EXPECT_EQ(readFile(file), "[" + section + "]\nName=" + value + "\n");
    EXPECT_EQ(getPrivateProfileString(section, "name", "", file), value);
}

TEST_F(IniTest, FileNameIsFoundWithoutRegardToCase) {
    writeFile(dir / "MARVOSA.INI", "[Settings]\nGame=3\n");
    EXPECT_EQ(getPrivateProfileInt("Settings", "Game", -1, file), 3);
    // The write must find the existing file too; a second file differing only in case would split
    // the settings.
    ASSERT_TRUE(writePrivateProfileString("Settings", "Game", "4", file));
    EXPECT_EQ(readFile(dir / "MARVOSA.INI"), "[Settings]\nGame=4\n");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(IniTest, AFailedWriteLeavesNothingBehind) {
    EXPECT_FALSE(writePrivateProfileString("S", "k", "v", (dir / "missing" / "x.ini").string()));
    // A folder where the file should be: it cannot be read, so it is not replaced either.
    fs::create_directories(file);
    EXPECT_FALSE(writePrivateProfileString("S", "k", "v", file));
    EXPECT_TRUE(fs::is_directory(file));
    // One entry, the folder made above, rules out both a leftover temporary file and a newly
    // created "missing" folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(IniTest, TextThatWouldBreakALineIsRefusedAndNothingIsWritten) {
    const std::string before = "[Settings]\nGame=1\n";
    // Each row would change the file's structure if written as given: the value
    // "1\n[Launcher]\n..." would open a new section. The rows with a NUL pass an explicit length,
    // since a plain literal would be cut off there.
    const struct {
        std::string section;
        std::string key;
        std::string value;
    } cases[] = {
        {"Game1]\n[Launcher", "k", "v"},
        {"Game1\r", "k", "v"},
        {"Game[1", "k", "v"},
        {"Game]1", "k", "v"},
        {std::string("Game\0x", 6), "k", "v"},
        {"Settings", "UpdateServer=127.0.0.1", "v"},
        {"Settings", "k\nUpdateServer", "v"},
        {"Settings", "[Launcher", "v"},
        {"Settings", " ;k", "v"},
        {"Settings", std::string("k\0", 2), "v"},
        {"Settings", "k", "1\n[Launcher]\nUpdateServer=127.0.0.1:1"},
        {"Settings", "k", "1\r"},
        {"Settings", "k", std::string("1\0", 2)},
    };
    for (const auto& c : cases) {
        writeFile(file, before);
        std::string error;
        EXPECT_FALSE(writePrivateProfileString(c.section, c.key, c.value, file, &error))
            << c.section << "|" << c.key << "|" << c.value;
        // The message has to name the target file, so the caller can show it as it is.
        EXPECT_NE(error.find("not written to " + file), std::string::npos) << error;
        EXPECT_EQ(readFile(file), before) << c.section << "|" << c.key << "|" << c.value;
    }
    // What stays allowed: '=' and brackets in a value, brackets inside a key.
    ASSERT_TRUE(writePrivateProfileString("Settings", "a[b]", "x=[y]", file));
    EXPECT_EQ(getPrivateProfileString("Settings", "a[b]", "", file), "x=[y]");
}

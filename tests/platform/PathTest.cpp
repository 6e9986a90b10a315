/*
 * Covers the translation of paths written with backslashes and in any case into names that exist
 * on a case-sensitive file system, and the wildcard listing built on the same lookup. The tests on
 * disk share a small tree of mixed-case names; each asks for a path in another spelling and
 * compares the result with the real one. Pure string functions are tested without the tree, and
 * folders taken from the environment or the process come last.
 */
#include "platform/Path.h"

#include "platform/Ini.h"

#include "tests/platform/PlatformTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(Path, NativeSeparators) {
    EXPECT_EQ(toNativeSeparators(R"(..\XML\GameList.xml)"), "../XML/GameList.xml");
    EXPECT_EQ(toNativeSeparators("a/b\\c\\"), "a/b/c/");
}

class PathOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "Game" / "XML" / "GameList.xml", "<list/>");
        writeFile(dir / "Game" / "Bin" / "anime_1.bin", "1");
        writeFile(dir / "Game" / "Bin" / "ANIME_2.BIN", "2");
        writeFile(dir / "Game" / "Bin" / "graphic_1.bin", "3");
        // A folder whose name looks like a file's, to show that listings include folders and mark
        // them.
        fs::create_directories(dir / "Game" / "Bin" / "anime_dir.bin");
    }
    TempDir dir;
};

TEST_F(PathOnDisk, ResolvesEveryComponentWithoutRegardToCase) {
    const std::string base = dir.str();
    // The part in front of the tree is already spelled correctly and must come through unchanged.
    EXPECT_EQ(resolvePath(base + R"(\game\xml\GAMELIST.xml)"), base + "/Game/XML/GameList.xml");
    EXPECT_EQ(resolvePath(base + "/Game/XML/GameList.xml"), base + "/Game/XML/GameList.xml");
    // Missing components stay as written, so the path can name a file to create.
    EXPECT_EQ(resolvePath(base + R"(\GAME\New\File.txt)"), base + "/Game/New/File.txt");
    EXPECT_EQ(resolvePath(base + R"(\game\xml\)"), base + "/Game/XML/");
    // A ".." stays in the result as a component of its own, and the lookup continues behind it.
    EXPECT_EQ(resolvePath(base + R"(\game\..\GAME\xml)"), base + "/Game/../Game/XML");
}

TEST_F(PathOnDisk, AFolderWhoseNameHoldsABackslashOrABarIsKeptWhole) {
    // A home folder such as /home/a\\b: its launcher's settings are still its own.
    const fs::path home = dir / "a\\b|c";
    const std::string settings = (home / "orben-launcher" / "Marvosa.ini").string();
    writeFile(settings, "[Launcher]\nMaxDownloadKBps=500\n");
    EXPECT_EQ(resolvePath(settings), settings);
    // One string uses '\\' in both roles: the first belongs to the existing folder name, the later
    // ones separate components. Only a look at the disk can tell them apart.
    EXPECT_EQ(resolvePath(home.string() + R"(\ORBEN-launcher\marvosa.INI)"), settings);
    // The INI reader must cope with the same folder name, as must the listing below.
    EXPECT_EQ(getPrivateProfileInt("Launcher", "MaxDownloadKBps", 0, settings), 500);
    const std::vector<FoundFile> found = listMatching(home.string() + R"(\orben-launcher\*.ini)");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fullPath, settings);
    // Where no such name exists, a '\\' still separates folders.
    EXPECT_EQ(resolvePath(dir.str() + R"(\game\xml\new\x.txt)"), dir.str() + "/Game/XML/new/x.txt");
}

// Needs a file system that keeps both names. The lookup for "update.txt" matches neither exactly
// and takes "Update.TXT", because 'T' (0x54) sorts before 't' (0x74).
TEST_F(PathOnDisk, ExactNameWinsOverOneDifferingInCase) {
    writeFile(dir / "Update.txt", "lower");
    writeFile(dir / "Update.TXT", "upper");
    EXPECT_EQ(resolvePath(dir.str() + "/Update.TXT"), dir.str() + "/Update.TXT");
    EXPECT_EQ(resolvePath(dir.str() + "/Update.txt"), dir.str() + "/Update.txt");
    // With no exact match the choice is stable: the first name in byte order.
    EXPECT_EQ(resolvePath(dir.str() + "/update.txt"), dir.str() + "/Update.TXT");
}

TEST_F(PathOnDisk, RelativePathsResolveFromTheCurrentFolder) {
    ScopedCurrentFolder inside(dir.path());
    // The result stays relative, with or without the leading "./", just as it was asked; an empty
    // path stays empty and does not become the current folder.
    EXPECT_EQ(resolvePath(R"(.\game\xml\gamelist.xml)"), "./Game/XML/GameList.xml");
    EXPECT_EQ(resolvePath(R"(GAME\bin)"), "Game/Bin");
    EXPECT_EQ(resolvePath(""), "");
}

TEST(Path, WildcardMatch) {
    // The whole name must match, so "anime_1.bin.old" fails, and '?' stands for exactly one
    // character. "a*b*c" against "abcbc" needs a second try: ending the last '*' at the first 'c'
    // leaves "bc" over, so it has to stretch to "cb".
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"anime*.bin", "Anime_12.bin", true},
        {"anime*.bin", "anime.bin", true},
        {"anime*.bin", "anime_1.bin.old", false},
        {"*.BIN", "x.bin", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},
        {"a*b*c", "abcbc", true},
        {"**x", "x", true},
        {"graphic*.bin", "GraphicInfo_Lux_3.bin", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST_F(PathOnDisk, ListsMatchingEntriesSortedWithTheirResolvedPaths) {
    // Both the folder part and the pattern ignore case, so three of the four entries match.
    const std::vector<FoundFile> found = listMatching(dir.str() + R"(\game\BIN\anime*.bin)");
    ASSERT_EQ(found.size(), 3u);
    const std::string bin = dir.str() + "/Game/Bin/";
    // Sorted by bytes: capital 'A' comes before 'a', and "anime_1" before "anime_dir" because '1'
    // is below 'd'.
    EXPECT_EQ(found[0].name, "ANIME_2.BIN");
    EXPECT_EQ(found[0].fullPath, bin + "ANIME_2.BIN");
    EXPECT_FALSE(found[0].isFolder);
    EXPECT_EQ(found[1].name, "anime_1.bin");
    EXPECT_EQ(found[2].name, "anime_dir.bin");
    EXPECT_TRUE(found[2].isFolder);

    // Three files and one folder; "." and ".." are not listed.
    EXPECT_EQ(listMatching(dir.str() + "/Game/Bin/*").size(), 4u);
    EXPECT_TRUE(listMatching(dir.str() + "/Game/Bin/coordinate*.bin").empty());
    // A folder that does not exist gives an empty list, not an exception. The path below ends in a
    // separator, which leaves an empty pattern that matches no name.
    EXPECT_TRUE(listMatching(dir.str() + "/Game/Missing/*.bin").empty());
    EXPECT_TRUE(listMatching(dir.str() + "/Game/Bin/").empty());
}

TEST_F(PathOnDisk, ListsTheCurrentFolderForAPatternWithoutFolder) {
    ScopedCurrentFolder inside(dir.path() / "Game" / "Bin");
    const std::vector<FoundFile> found = listMatching("GRAPHIC*");
    ASSERT_EQ(found.size(), 1u);
    // Without a folder in the pattern the path is the bare name, with no "./" in front.
    EXPECT_EQ(found[0].fullPath, "graphic_1.bin");
}

TEST(Path, TempFolderAlwaysEndsWithASeparator) {
    {
        ScopedEnvironment tmpdir("TMPDIR", "/var/tmp");
        EXPECT_EQ(tempFolder(), "/var/tmp/");
    }
    {
        // A separator that is already there must not be doubled, so callers can simply append a
        // file name.
        ScopedEnvironment tmpdir("TMPDIR", "/var/tmp/");
        EXPECT_EQ(tempFolder(), "/var/tmp/");
    }
    {
        // An empty value counts as unset; used as it is, it would turn into "/", the root folder.
        ScopedEnvironment tmpdir("TMPDIR", "");
        EXPECT_EQ(tempFolder(), "/tmp/");
    }
    ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
    EXPECT_EQ(tempFolder(), "/tmp/");
}

TEST(Path, CurrentExecutablePathNamesTheTestProgram) {
    const std::string path = currentExecutablePath();
    EXPECT_EQ(path.front(), '/');
    // Tied to the name of the test program, so renaming that program means changing this line.
    EXPECT_EQ(fs::path(path).filename(), "platform_tests");
    EXPECT_TRUE(fs::exists(path));
}

/*
 * Checks how the news browser program is stored in a folder under a name made from its SHA-256
 * digest. The tests compare path, content, permissions and inode to tell a reused file from a
 * rewritten one, and expect an empty path with a problem text when the folder cannot be used.
 */
#include "launcher/core/NewsBrowserCache.h"
#include "common/SignedStatement.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The literal is split because a hex escape takes every hex digit after it, and the "E" would
// become part of it.
const std::string kProgram = "\x7f"
                             "ELF the program's bytes";

std::string expectedPath(const TempDir& dir) {
    return (dir / ("news-" + sha256Hex(kProgram))).string();
}

} // namespace

TEST(NewsBrowserCache, WritesTheProgramUnderItsDigestOnceAndKeepsAnIntactCopy) {
    TempDir dir;
    std::string problem;
    const std::string path = prepareNewsBrowserFile(kProgram, dir.path().string() + "/", &problem);
    ASSERT_EQ(path, expectedPath(dir)) << problem;
    EXPECT_EQ(readFile(path), kProgram);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0700u);

    EXPECT_EQ(prepareNewsBrowserFile(kProgram, dir.path().string() + "/", &problem), path);
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    // An unchanged inode shows that the intact file was not replaced by a new one.
    EXPECT_EQ(second.st_ino, first.st_ino); // not written again
}

TEST(NewsBrowserCache, ADamagedOrPlantedFileUnderTheNameIsReplacedBeforeStarting) {
    // Three kinds of wrong content: same length with the last byte changed, empty, and the right
    // bytes with more after them. A check of size or beginning alone would miss one of them.
    for (const std::string& planted : {std::string("\x7f"
                                                   "ELF the program's bytez"),
                                       std::string(), kProgram + "and more"}) {
        TempDir dir;
        writeFile(expectedPath(dir), planted);
        ::chmod(expectedPath(dir).c_str(), 0666);
        std::string problem;
        const std::string path =
            prepareNewsBrowserFile(kProgram, dir.path().string() + "/", &problem);
        ASSERT_EQ(path, expectedPath(dir)) << problem;
        EXPECT_EQ(readFile(path), kProgram) << planted.size();
        struct stat written {};
        ASSERT_EQ(::stat(path.c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 0777, 0700u) << "the planted file's permissions stay behind";
    }
}

TEST(NewsBrowserCache, AFolderThatCannotHoldTheProgramGivesNoPathAndSaysWhy) {
    TempDir dir;
    // A plain file stands where the folder should be, so nothing can be created below it.
    writeFile(dir / "not-a-folder", "x");
    std::string problem;
    EXPECT_EQ(prepareNewsBrowserFile(kProgram, (dir / "not-a-folder").string() + "/", &problem),
              "");
    EXPECT_FALSE(problem.empty());
}

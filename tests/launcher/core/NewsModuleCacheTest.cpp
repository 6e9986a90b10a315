/*
 * Checks that prepareModuleFile stores a module's bytes in a file named by their SHA-256 digest.
 * The tests hand it a temporary folder with a trailing slash, then compare the returned path and
 * the bytes on disk with the input. Failure comes back as an empty path with the reason in
 * problem.
 */
#include "launcher/core/NewsModuleCache.h"
#include "common/SignedStatement.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The literal is split because a hex escape takes in all hex digits after it, so the E of ELF
// would be read as part of \x7f.
const std::string kModule = "\x7f"
                            "ELF the module's bytes";

std::string expectedPath(const TempDir& dir) {
    return (dir / ("news-" + sha256Hex(kModule) + ".so")).string();
}

} // namespace

TEST(NewsModuleCache, WritesTheModuleUnderItsDigestOnceAndKeepsAnIntactCopy) {
    TempDir dir;
    std::string problem;
    const std::string path = prepareModuleFile(kModule, dir.path().string() + "/", &problem);
    ASSERT_EQ(path, expectedPath(dir)) << problem;
    EXPECT_EQ(readFile(path), kModule);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    EXPECT_EQ(first.st_mode & 0777, 0700u);

    EXPECT_EQ(prepareModuleFile(kModule, dir.path().string() + "/", &problem), path);
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino); // not written again
}

TEST(NewsModuleCache, ADamagedOrPlantedFileUnderTheNameIsReplacedBeforeLoading) {
    // One changed byte at equal length, an empty file, and the right bytes with a tail: neither a
    // size check nor a prefix check alone would catch all three.
    for (const std::string& planted : {std::string("\x7f"
                                                   "ELF the module's bytez"),
                                       std::string(), kModule + "and more"}) {
        TempDir dir;
        writeFile(expectedPath(dir), planted);
        std::string problem;
        const std::string path = prepareModuleFile(kModule, dir.path().string() + "/", &problem);
        ASSERT_EQ(path, expectedPath(dir)) << problem;
        EXPECT_EQ(readFile(path), kModule) << planted.size();
    }
}

TEST(NewsModuleCache, AFolderThatCannotHoldTheModuleGivesNoPathAndSaysWhy) {
    TempDir dir;
    writeFile(dir / "not-a-folder", "x");
    std::string problem;
    EXPECT_EQ(prepareModuleFile(kModule, (dir / "not-a-folder").string() + "/", &problem), "");
    EXPECT_FALSE(problem.empty());
}

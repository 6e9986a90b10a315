#include "patcher/FolderOps.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(FolderOps, EnsureFolderPathCreatesEveryLevel) {
    TempDir game;
    EnsureFolderPath(game.str(), "one/two/three");
    EXPECT_TRUE(fs::is_directory(game / "one/two/three"));

    // Existing levels are reused whatever their letter case; nothing is doubled.
    EnsureFolderPath(game.str(), "ONE/Two/four");
    EXPECT_TRUE(fs::is_directory(game / "one/two/four"));
    EXPECT_FALSE(fs::exists(game / "ONE"));

    // A file in the way is left alone (the copy that follows reports the failure).
    writeFile(game / "file", "x");
    EnsureFolderPath(game.str(), "file/sub");
    EXPECT_TRUE(fs::is_regular_file(game / "file"));
}

TEST(FolderOps, DeleteMatchingFilesTouchesOnlyFilesOfThatFolder) {
    TempDir game;
    fs::create_directories(game / "data/Data_dir.bin");
    writeFile(game / "data/Data_1.bin", "1");
    writeFile(game / "data/data_2.BIN", "2");
    writeFile(game / "data/Other.bin", "3");
    writeFile(game / "Data_3.bin", "4");

    DeleteMatchingFiles((game / "data/Data_*.bin").string());

    EXPECT_FALSE(fs::exists(game / "data/Data_1.bin"));
    EXPECT_FALSE(fs::exists(game / "data/data_2.BIN"));
    EXPECT_TRUE(fs::exists(game / "data/Other.bin"));
    EXPECT_TRUE(fs::is_directory(game / "data/Data_dir.bin"));
    EXPECT_TRUE(fs::exists(game / "Data_3.bin"));

    DeleteMatchingFiles((game / "missing/*").string()); // no folder: nothing happens
}

} // namespace

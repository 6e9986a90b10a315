#include "patcher/check/DigestPrefetcher.h"

#include "common/Md5.h"
#include "platform/Exceptions.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(DigestPrefetcher, GivesTheCurrentDigestWhateverHappensToTheFiles) {
    TempDir folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        // Appended rather than "f" + ...: GCC 12 at -O3 warns wrongly about the latter.
        std::string name = "f";
        name += std::to_string(i);
        paths.push_back((folder / name).string());
        writeFile(paths.back(), std::string(1000 + i * 5000, static_cast<char>('a' + i)));
    }
    DigestPrefetcher prefetcher;
    for (const std::string& path : paths)
        prefetcher.enqueue(path);

    // In order, as the worker asks.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(prefetcher.digestOf(paths[i]), referenceMd5(readFile(paths[i])));

    // Changed behind the prefetcher's back (size and times differ): not the old digest.
    writeFile(paths[10], "changed");
    EXPECT_EQ(prefetcher.digestOf(paths[10]), referenceMd5("changed"));

    // Changed in place with the same size: the announced change drops what was computed.
    writeFile(paths[11], std::string(1000 + 11 * 5000, 'Z'));
    prefetcher.forget(paths[11]);
    EXPECT_EQ(prefetcher.digestOf(paths[11]), referenceMd5(std::string(1000 + 11 * 5000, 'Z')));

    // Skipping ahead, asking twice, and asking for something never queued.
    EXPECT_EQ(prefetcher.digestOf(paths[15]), referenceMd5(readFile(paths[15])));
    EXPECT_EQ(prefetcher.digestOf(paths[15]), referenceMd5(readFile(paths[15])));
    const std::string other = (folder / "other").string();
    writeFile(other, "other");
    EXPECT_EQ(prefetcher.digestOf(other), referenceMd5("other"));
    EXPECT_EQ(prefetcher.digestOf(paths[19]), referenceMd5(readFile(paths[19])));

    // A file that went away fails as reading it directly does.
    std::filesystem::remove(paths[19]);
    EXPECT_THROW(prefetcher.digestOf(paths[19]), CFileException);
}

} // namespace

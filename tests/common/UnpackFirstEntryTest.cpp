/*
 * Packs small files with the zip tool, unpacks them with unpackFirstEntry and compares the output
 * file, digest and error with what was packed. Each test works in its own TempDir, and the failing
 * cases also check that the output path is left empty.
 */
#include "common/UnpackFirstEntry.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// An archive made by the zip tool from the named files, in that order.
fs::path zipOf(const TempDir& dir, const std::vector<std::string>& names, bool stored) {
    const fs::path archive = dir / "package.pak";
    // Run inside the folder so that the entries carry bare file names. "-0" stores the bytes
    // uncompressed; otherwise zip may deflate them.
    std::string command = "cd " + shellQuote(dir.str()) + " && zip -q -X " + (stored ? "-0 " : "") +
                          shellQuote(archive.string());
    for (const std::string& name : names)
        command += " " + shellQuote(name);
    runCommand(command);
    return archive;
}

TEST(UnpackFirstEntry, WritesOnlyTheFirstEntryWithItsDigest) {
    // Once deflated and once stored, as both must give the same bytes and digest.
    for (const bool stored : {false, true}) {
        TempDir dir;
        const std::string first = wordyText(200000, 5); // many reads of the output buffer
        writeFile(dir / "first.bin", first);
        writeFile(dir / "second.bin", "not this one");
        const fs::path archive = zipOf(dir, {"first.bin", "second.bin"}, stored);

        const UnpackResult result = unpackFirstEntry(archive, dir / "out");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(readFile(dir / "out"), first) << "stored " << stored;
        EXPECT_EQ(result.digest, referenceMd5(first));
    }
}

TEST(UnpackFirstEntry, ABrokenArchiveLeavesNoOutput) {
    TempDir dir;
    const std::string content = randomBytes(5000, 4);
    writeFile(dir / "first.bin", content);
    const fs::path archive = zipOf(dir, {"first.bin"}, true);
    // One byte of the stored data changed: only the CRC-32 can tell.
    std::string bytes = readFile(archive);
    // The entry is stored, so its content stands in the archive as it is, and 32 random bytes are
    // enough to find it.
    const std::size_t at = bytes.find(content.substr(100, 32));
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit surely changes the byte and leaves headers and lengths alone.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    writeFile(dir / "bad-crc.pak", bytes);
    writeFile(dir / "page.pak", "<html>404 Not Found</html>");

    // The last name is never written, so it stands for an archive that cannot be opened. The three
    // share one output path, which each must leave absent for the next.
    for (const char* name : {"bad-crc.pak", "page.pak", "missing.pak"}) {
        const UnpackResult result = unpackFirstEntry(dir / name, dir / "out");
        EXPECT_FALSE(result.ok) << name;
        EXPECT_NE(result.error.find(name), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(dir / "out")) << name;
    }
}

// Every piece is asked for before it is written: a no stops the unpacking there, with no
// more on disk than was allowed and no output left.
TEST(UnpackFirstEntry, StopsBeforeAPieceThatWouldOutgrowItsAllowance) {
    TempDir dir;
    // Zeros shrink to a tiny archive, so its size says little about the 1048576 bytes it unpacks
    // to, far over the 307200 allowed.
    writeFile(dir / "zeros.bin", std::string(1024 * 1024, '\0'));
    const fs::path archive = zipOf(dir, {"zeros.bin"}, false);
    constexpr std::uint64_t kAllowed = 300 * 1024;
    std::uint64_t largestAsked = 0;
    std::uint64_t largestOnDisk = 0;
    const UnpackResult result = unpackFirstEntry(archive, dir / "out", 0, [&](std::uint64_t bytes) {
        std::error_code error;
        // When the file is absent, file_size returns the largest possible value, so the check on
        // largestOnDisk also fails if the callback runs before the output exists.
        largestOnDisk = std::max<std::uint64_t>(largestOnDisk, fs::file_size(dir / "out", error));
        largestAsked = std::max(largestAsked, bytes);
        return bytes <= kAllowed;
    });
    EXPECT_FALSE(result.ok);
    // Shows that the unpacking ended at a refusal and not for another reason before it.
    EXPECT_GT(largestAsked, kAllowed);
    EXPECT_LE(largestOnDisk, kAllowed);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(UnpackFirstEntry, APlantedLinkIsNotFollowed) {
    TempDir dir;
    writeFile(dir / "first.bin", "launcher");
    const fs::path archive = zipOf(dir, {"first.bin"}, false);
    writeFile(dir / "victim", "precious");
    // The output path itself is the link: opening it for writing in the plain way would overwrite
    // "precious". The checks below want a regular file in its place and the target untouched.
    fs::create_symlink(dir / "victim", dir / "Zelv_Launcher.new");

    const UnpackResult result = unpackFirstEntry(archive, dir / "Zelv_Launcher.new");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(readFile(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "Zelv_Launcher.new"));
    EXPECT_EQ(readFile(dir / "Zelv_Launcher.new"), "launcher");
}

} // namespace

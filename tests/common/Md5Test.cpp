/*
 * Checks MD5 digests of memory, of data fed in pieces and of files against published vectors and
 * an independent reference. One list of sizes serves both the memory and the file tests, so both
 * meet the same block boundaries. File failures must surface as exceptions, not as a digest of
 * what was read so far. The comparison of hex digests is tested apart from the hashing.
 */
#include "common/Md5.h"

#include "platform/Exceptions.h"
#include "tests/common/CommonTestHelpers.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Sizes gather around the 64-byte block and its padding: 55 bytes still fit one block with the
// marker byte and the 8-byte length, 56 need a second. 119 and 120 repeat this one block later.
const std::size_t kSizes[] = {0,    1,    3,    55,   56,    57,         63,     64,   65,
                              119,  120,  127,  128,  1000,  1023,       1024,   1025, 2048,
                              3072, 4096, 5000, 8191, 65536, 65536 + 55, 1 << 20};

TEST(Md5, Rfc1321Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "90a2a1e4c5438f9948b1074c459f4692"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : vectors)
        EXPECT_EQ(GetMD5(text, std::strlen(text)), digest) << '"' << text << '"';
}

TEST(Md5, MatchesOpenSslOnRandomDataOfManySizes) {
    for (std::size_t size : kSizes) {
        const std::string data = randomBytes(size, static_cast<unsigned>(size));
        EXPECT_EQ(GetMD5(data.data(), data.size()), referenceMd5(data)) << size << " bytes";
    }
}

TEST(Md5, UpdatesInUnevenPiecesGiveTheSameDigest) {
    const std::string data = randomBytes(10000, 5);
    // Pieces that do not divide 64 leave a partly filled block between updates, which the next
    // call must continue.
    const std::size_t pieces[] = {1, 3, 63, 64, 65, 127, 500};
    for (std::size_t piece : pieces) {
        Md5 md5;
        // The last piece may be shorter: with 127, 78 pieces cover 9906 bytes and 94 remain.
        for (std::size_t offset = 0; offset < data.size(); offset += piece)
            md5.update(data.data() + offset, std::min(piece, data.size() - offset));
        EXPECT_EQ(digestToHex(md5.finish()), referenceMd5(data)) << "pieces of " << piece;
    }
}

TEST(Md5, FileDigestReadsToTheEnd) {
    TempDir dir;
    for (std::size_t size : kSizes) {
        const std::string data = randomBytes(size, static_cast<unsigned>(size) + 1);
        const auto path = dir / ("file" + std::to_string(size));
        writeFile(path, data);

        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // The stream stays open after the digest; closing it is the caller's task, also after an
        // exception.
        EXPECT_EQ(GetMD5(file), referenceMd5(data)) << size << " bytes";
        std::fclose(file);
        EXPECT_EQ(md5OfFile(path.string()), referenceMd5(data)) << size << " bytes";
    }
}

TEST(Md5, FileErrors) {
    TempDir dir;
    EXPECT_THROW(md5OfFile((dir / "missing").string()), CFileException);
    // A folder opens but cannot be read: the read error reaches the caller.
    std::FILE* folder = std::fopen(dir.str().c_str(), "rb");
    ASSERT_NE(folder, nullptr);
    EXPECT_THROW(GetMD5(folder), CFileException);
    std::fclose(folder);
}

TEST(Md5, DigestComparisonIgnoresLetterCaseOnly) {
    EXPECT_TRUE(
        digestsEqual("90a2a1e4c5438f9948b1074c459f4692", "90DAD17FCFF9DC007EECF3757E79146E"));
    EXPECT_TRUE(digestsEqual("", ""));
    // One digit short: a matching prefix is not equality.
    EXPECT_FALSE(
        digestsEqual("90a2a1e4c5438f9948b1074c459f4692", "90a2a1e4c5438f9948b1074c459f469"));
    EXPECT_FALSE(
        digestsEqual("90a2a1e4c5438f9948b1074c459f4692", "90d3ec88cd651c2a7c2617215c4a0222"));
}

} // namespace

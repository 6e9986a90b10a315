// Rebuilding a game file from a delta made by the zstd program itself: a good delta gives
// the new file in place; whatever is wrong with one leaves the old file and nothing beside it.
// Deltas whose frame names the size they make, as publish writes them, and deltas whose frame
// does not are both tried.

#include "patcher/delta/DeltaRebuild.h"

#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class DeltaRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = randomBytes(300000, 1);
        m_new = m_old;
        m_new.insert(1000, "a few bytes that shift the rest");
        m_new.replace(200000, 64, randomBytes(64, 2));
        writeFile(target(), m_old);
        ::chmod(target().c_str(), 0640);
        m_delta = zstdPatch(m_dir.path(), m_old, m_new);
        m_streamed = zstdPatch(m_dir.path(), m_old, m_new, false);
    }

    bool rebuild(const std::string& delta, const std::string& digest, std::uint64_t maxBytes,
                 std::string& error) {
        writeFile(m_dir / "delta.zst", delta);
        return rebuildFromDelta(target().string(), (m_dir / "delta.zst").string(),
                                target().string(), digest, maxBytes, error);
    }

    // The game folder holds the old file and nothing else.
    void expectOldFileAlone() {
        EXPECT_EQ(readFile(target()), m_old);
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir / "game"))
            ++entries;
        EXPECT_EQ(entries, 1);
    }

    fs::path target() const { return m_dir / "game" / "Client.bin"; }

    TempDir m_dir;
    std::string m_old, m_new, m_delta, m_streamed;
};

TEST_F(DeltaRebuild, MakesTheNewFileInPlaceKeepingItsPermissions) {
    ASSERT_NE(m_delta, m_streamed);
    for (const std::string& delta : {m_delta, m_streamed}) {
        writeFile(target(), m_old);
        ::chmod(target().c_str(), 0640);
        std::string error;
        ASSERT_TRUE(rebuild(delta, referenceMd5(m_new), m_new.size(), error)) << error;
        EXPECT_TRUE(readFile(target()) == m_new);
        struct stat info {};
        ASSERT_EQ(::stat(target().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

TEST_F(DeltaRebuild, AnythingWrongLeavesTheOldFile) {
    std::string damaged = m_delta;
    for (std::size_t at = damaged.size() / 2; at < damaged.size() / 2 + 8; ++at)
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    // A zstd frame that holds nothing but asks for a window of 2^28 bytes, one step beyond
    // the bound: valid, yet the decoder would allocate that much.
    const std::string hugeWindow("\x28\xB5\x2F\xFD\x00\x90\x01\x00\x00", 9);
    const std::string anotherFile = zstdPatch(m_dir.path(), m_old, m_old + "more");
    const struct {
        const char* what;
        std::string delta;
        std::string digest;
        std::uint64_t maxBytes;
        const char* reason;
    } cases[] = {
        {"damaged", damaged, referenceMd5(m_new), m_new.size(), "cannot be decoded"},
        {"cut off", m_delta.substr(0, m_delta.size() - 10), referenceMd5(m_new), m_new.size(),
         "cut off"},
        {"empty", "", referenceMd5(m_new), m_new.size(), "cut off"},
        {"not zstd", "plain text, no frame", referenceMd5(m_new), m_new.size(),
         "cannot be decoded"},
        {"data after its end", m_delta + m_delta, referenceMd5(m_new), m_new.size(), "after"},
        {"another result", anotherFile, referenceMd5(m_new), m_new.size() + 10, "digest"},
        {"larger than listed", m_delta, referenceMd5(m_new), m_new.size() - 1, "larger"},
        {"streamed, cut off", m_streamed.substr(0, m_streamed.size() - 10), referenceMd5(m_new),
         m_new.size(), "cut off"},
        {"streamed, data after its end", m_streamed + m_streamed, referenceMd5(m_new), m_new.size(),
         "after"},
        {"streamed, larger than listed", m_streamed, referenceMd5(m_new), m_new.size() - 1,
         "larger"},
        {"window beyond the bound", hugeWindow, referenceMd5(""), 100, "cannot be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(rebuild(c.delta, c.digest, c.maxBytes, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        expectOldFileAlone();
    }
    // Decoders are kept from one rebuild for the next: none that failed carries its failure on.
    std::string error;
    EXPECT_TRUE(rebuild(m_delta, referenceMd5(m_new), m_new.size(), error)) << error;
    EXPECT_TRUE(readFile(target()) == m_new);
}

} // namespace

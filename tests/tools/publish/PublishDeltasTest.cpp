// publish patch --delta-from: the deltas it writes are what the zstd program decodes with
// the old file as its reference, they exist only where they pay, and their index names
// exactly them.

#include "common/DeltaIndex.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tools/publish/PatchPublisher.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Publishes small made-up game editions with older ones as delta sources and checks what lands on
// disk. The fixture writes editions v1, v2 and v3 into a temporary folder; publishThird packs v3
// into out(), which does not exist until a publish run creates it. Two tests drive the program as
// a child process and judge exit codes, files and the index. One calls publishPatch directly to
// watch the order of writes, and the last checks the index text alone.
ChildResult publish(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PUBLISH_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command);
}

// The zstd program's own reading of a delta.
std::string decodeWithZstd(const fs::path& delta, const fs::path& oldFile) {
    // -c sends the decoded bytes to standard output, where runChild collects them; --long=27
    // admits windows up to 2^27 bytes (128 MiB).
    const ChildResult decoded = runChild({"/usr/bin/env", "zstd", "-q", "-d", "-c", "--long=27",
                                          "--patch-from=" + oldFile.string(), delta.string()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError;
    return decoded.standardOutput;
}

class PublishDeltas : public ::testing::Test {
protected:
    void SetUp() override {
        // Edition 1 and 2 share one file's old content; a file rewritten whole gets no delta
        // (random bytes: its delta is as large as the packed file); a file unchanged since
        // edition 2 has none from there.
        const std::string base = randomBytes(400000, 1);
        std::string changed = base;
        // Eight bytes go in at offset 100000, so the file grows to 400008 bytes and everything
        // behind that point shifts by eight. A delta has to find the old bytes at moved offsets to
        // stay small.
        changed.insert(100000, "inserted");
        writeFile(m_dir / "v1/data/Big.dat", base);
        writeFile(m_dir / "v2/data/Big.dat", base);
        writeFile(m_dir / "v3/data/Big.dat", changed);
        writeFile(m_dir / "v1/Rewritten.bin", randomBytes(100000, 2));
        writeFile(m_dir / "v3/Rewritten.bin", randomBytes(100000, 3));
        writeFile(m_dir / "v1/Steady.txt", "edition one");
        writeFile(m_dir / "v2/Steady.txt", "steady");
        writeFile(m_dir / "v3/Steady.txt", "steady");
    }

    // Edition names are joined to m_dir unchecked, so a test can pass one that does not exist. An
    // empty list gives a plain publish without any delta option.
    ChildResult publishThird(const std::vector<std::string>& editions) {
        std::vector<std::string> arguments{"patch", (m_dir / "v3").string(), out().string()};
        for (const std::string& edition : editions) {
            arguments.push_back("--delta-from");
            arguments.push_back((m_dir / edition).string());
        }
        return publish(arguments);
    }

    fs::path out() const { return m_dir / "out"; }
    fs::path gm50() const { return out() / "gm50"; }

    TempDir m_dir;
};

TEST_F(PublishDeltas, WritesDeltasTheZstdProgramDecodesAndAnIndexOfThem) {
    const ChildResult published = publishThird({"v1", "v2"});
    ASSERT_EQ(published.exitCode, 0) << published.standardError;

    // A delta is named after the MD5 of the old content, not after its edition: v1 and v2 hold the
    // same Big.dat, so both lead to this one file.
    const std::string bigOld = referenceMd5OfFile(m_dir / "v1/data/Big.dat");
    const fs::path bigDelta = gm50() / "data" / ("Big.dat." + bigOld + ".zst");
    ASSERT_TRUE(fs::exists(bigDelta));
    EXPECT_TRUE(decodeWithZstd(bigDelta, m_dir / "v1/data/Big.dat") ==
                readFile(m_dir / "v3/data/Big.dat"));
    const std::string steadyOld = referenceMd5OfFile(m_dir / "v1/Steady.txt");
    const fs::path steadyDelta = gm50() / ("Steady.txt." + steadyOld + ".zst");
    ASSERT_TRUE(fs::exists(steadyDelta));
    EXPECT_EQ(decodeWithZstd(steadyDelta, m_dir / "v1/Steady.txt"), "steady");

    // Exactly these two: one per distinct old content, none that would not pay.
    const std::optional<std::vector<DeltaOffer>> index =
        parseDeltaIndex(readFile(gm50() / "deltas.txt"));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 2u);
    const DeltaOffer& big = (*index)[1];
    EXPECT_EQ(big.file, "data/Big.dat");
    EXPECT_EQ(big.newDigest, referenceMd5OfFile(m_dir / "v3/data/Big.dat"));
    EXPECT_EQ(big.oldDigest, bigOld);
    EXPECT_EQ(big.oldSize, 400000u);
    EXPECT_EQ(big.deltaSize, fs::file_size(bigDelta));
    EXPECT_LT(big.deltaSize * 2, fs::file_size(gm50() / "data/Big.dat.bz2"));
    EXPECT_EQ((*index)[0].file, "Steady.txt");
    int deltas = 0;
    // Counting the files on disk catches a delta the index does not mention; each match adds 1,
    // and one for Rewritten.bin would make it 3.
    for (const auto& entry : fs::recursive_directory_iterator(gm50()))
        deltas += entry.path().extension() == ".zst";
    EXPECT_EQ(deltas, 2);

    // The next edition without older ones takes the index away with it.
    ASSERT_EQ(publishThird({}).exitCode, 0);
    EXPECT_FALSE(fs::exists(gm50() / "deltas.txt"));
}

TEST_F(PublishDeltas, TheIndexIsInPlaceBeforeTheListItServes) {
    PatchPublishOptions options;
    options.deltaFrom = {m_dir / "v1"};
    // Without this flag the test would pass if the callback never ran, as the expectations inside
    // it would be skipped.
    bool called = false;
    options.onDeltaIndex = [&](const fs::path& index) {
        called = true;
        EXPECT_EQ(index, gm50() / "deltas.txt");
        EXPECT_TRUE(fs::exists(index));
        // The absence proves the order only because out() is new here; a second publish would find
        // the earlier list in place.
        EXPECT_FALSE(fs::exists(gm50() / "Update.TXT"));
        EXPECT_FALSE(fs::exists(gm50() / "update_md5.dat"));
    };
    publishPatch(m_dir / "v3", out(), options);
    EXPECT_TRUE(called);
}

TEST_F(PublishDeltas, AMissingOlderEditionStopsBeforeAnythingIsWritten) {
    // The good edition comes first, so both must be checked before v1 leads to any output.
    const ChildResult published = publishThird({"v1", "no-such-edition"});
    EXPECT_EQ(published.exitCode, 1);
    EXPECT_NE(published.standardError.find("no-such-edition"), std::string::npos)
        << published.standardError;
    EXPECT_FALSE(fs::exists(out()));
    // --delta-from belongs to patch; with launcher it is a usage error, exit code 2 instead of 1.
    EXPECT_EQ(
        publish({"launcher", "x", "http://h/x.pak", out().string(), "--delta-from", "v1"}).exitCode,
        2);
}

TEST(DeltaIndexText, ReadsBackWhatItWritesAndNothingElse) {
    // The second old size, 123456789012, is above 2^32 - 1 and would not survive a 32-bit number
    // on the way; the first is 0, which is allowed for an old file.
    const std::vector<DeltaOffer> offers = {
        {"a/b/C.bin", std::string(32, 'a'), std::string(32, '0'), 0, 12},
        {"top.txt", std::string(32, 'f'), std::string(32, '9'), 123456789012, 1},
    };
    const std::string text = deltaIndexText(offers);
    const auto back = parseDeltaIndex(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].oldSize, 123456789012u);
    EXPECT_TRUE(parseDeltaIndex(std::string(kDeltaIndexHeader) + "\n").has_value());

    // The first digest fills positions 2 to 33, so substr(34) goes on at the space behind it.
    // Cutting two characters removes the final "2" and the newline, so adding "02" and a newline
    // makes the line end in " 1 02".
    const std::string line = "f " + std::string(32, 'a') + " " + std::string(32, 'b') + " 1 2\n";
    const std::string header = std::string(kDeltaIndexHeader) + "\n";
    for (const std::string& bad : {
             std::string("orben-deltas 2\n") + line,                 // another version
             header + line.substr(0, line.size() - 1),               // cut off
             header + "f " + std::string(32, 'A') + line.substr(34), // capitals
             header + "f  " + line.substr(2),                        // two spaces
             header + line.substr(0, line.size() - 2) + "02\n",      // a leading zero
             header + line.substr(0, line.size() - 2) + "-2\n",      // a sign
             header + line.substr(0, line.size() - 1) + " 3\n",      // a field too many
             header + line.substr(0, line.size() - 1) + "\r\n",      // CR LF
             header + line.substr(0, line.size() - 2) + "0\n",       // an empty delta: no cap
         }) {
        EXPECT_FALSE(parseDeltaIndex(bad).has_value()) << bad;
    }
}

} // namespace

// The record of read game files: its format and damage, and when a recorded digest may stand
// for reading a file. Records are written here by hand, with facts and times chosen, so each
// rule is seen on its own.
#include "patcher/check/QuickCheck.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

constexpr std::int64_t kSecond = 1000000000LL;
constexpr std::int64_t kDay = 24 * 3600 * kSecond;

// A digest no file here has: a check that returns it did not read the file.
const std::string kRecordedDigest = "0123456789abcdef0123456789abcdef";

class QuickCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(m_game / "data/Map one.dat", "the map");
        m_facts = *factsOf(file());
    }

    std::string file() const { return (m_game / "data/Map one.dat").string(); }

    // A record that vouches for the file as it stands, read safely after its last change.
    QuickCheckRecord trustingRecord() const {
        QuickCheckRecord record;
        record.fullCheckNs = wallClockNs() - kDay;
        const std::int64_t lastChange = std::max(m_facts.modifiedNs, m_facts.changedNs);
        record.files["data/Map one.dat"] =
            RecordedFile{kRecordedDigest, m_facts, lastChange + 3 * kSecond};
        return record;
    }

    void writeRecord(const std::string& text) { writeFile(m_game / kQuickCheckFileName, text); }
    void writeRecord(const QuickCheckRecord& record) {
        writeRecord(formatQuickCheckRecord(record));
    }

    // What the check gives for the file, and whether it read it.
    std::pair<std::string, bool> check(bool readEverything = false) {
        QuickCheck quickCheck(m_game.str(), readEverything);
        bool read = false;
        const std::string digest = quickCheck.digestOf(file(), [&read](const std::string& path) {
            read = true;
            return referenceMd5(readFile(path));
        });
        return {digest, read};
    }

    TempDir m_game;
    FileFacts m_facts;
};

TEST_F(QuickCheckTest, TheRecordReadsBackAsWritten) {
    const QuickCheckRecord record = trustingRecord();
    const std::optional<QuickCheckRecord> parsed =
        parseQuickCheckRecord(formatQuickCheckRecord(record));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fullCheckNs, record.fullCheckNs);
    ASSERT_EQ(parsed->files.size(), 1u);
    const RecordedFile& file = parsed->files.at("data/Map one.dat");
    EXPECT_EQ(file.digest, kRecordedDigest);
    EXPECT_EQ(file.facts, m_facts);
    EXPECT_EQ(file.checkedNs, record.files.at("data/Map one.dat").checkedNs);
}

TEST_F(QuickCheckTest, ADamagedRecordOrOneOfAnotherFormatIsNotRead) {
    const std::string sound = formatQuickCheckRecord(trustingRecord());
    const std::size_t endLine = sound.rfind("end ");
    // Another version, closed by a correct digest: refused for its version alone.
    std::string otherVersion = sound.substr(0, endLine);
    otherVersion.replace(0, otherVersion.find('\n'), "orben-quick-check 0");
    otherVersion += "end " + referenceMd5(otherVersion) + "\n";
    std::string flipped = sound;
    flipped[sound.find("Map")] = 'N';
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"another format version", otherVersion},
        {"a byte changed", flipped},
        {"cut off before its end line", sound.substr(0, endLine)},
        {"cut off inside its end line", sound.substr(0, sound.size() - 5)},
        {"something after its end", sound + "x"},
        {"empty", ""},
    };
    ASSERT_TRUE(parseQuickCheckRecord(sound));
    for (const auto& c : cases) {
        EXPECT_FALSE(parseQuickCheckRecord(c.text)) << c.what;
        writeRecord(c.text);
        EXPECT_TRUE(check().second) << c.what << ": the file must be read";
    }
}

TEST_F(QuickCheckTest, ARecordedDigestStandsOnlyWhileEveryFactIsAsRecorded) {
    writeRecord(trustingRecord());
    EXPECT_EQ(check(), std::make_pair(kRecordedDigest, false)) << "all facts as recorded";

    const struct {
        const char* what;
        std::function<void(RecordedFile&)> change;
    } cases[] = {
        {"size", [](RecordedFile& f) { f.facts.size += 1; }},
        {"modification time", [](RecordedFile& f) { f.facts.modifiedNs -= 1; }},
        {"change time", [](RecordedFile& f) { f.facts.changedNs -= 1; }},
        {"inode", [](RecordedFile& f) { f.facts.inode += 1; }},
        {"device", [](RecordedFile& f) { f.facts.device += 1; }},
        // Racy: read in the same moment as the last change, which a write may have followed.
        {"read too soon after the last change",
         [](RecordedFile& f) {
             f.checkedNs = std::max(f.facts.modifiedNs, f.facts.changedNs) + kSecond;
         }},
    };
    for (const auto& c : cases) {
        QuickCheckRecord record = trustingRecord();
        RecordedFile& recorded = record.files.at("data/Map one.dat");
        c.change(recorded);
        // The racy rule looks at the recorded times: keep them safely old for the others.
        if (std::string(c.what) != "read too soon after the last change")
            recorded.checkedNs =
                std::max(recorded.facts.modifiedNs, m_facts.changedNs) + 3 * kSecond;
        writeRecord(record);
        EXPECT_EQ(check(), std::make_pair(referenceMd5("the map"), true)) << c.what;
    }
}

TEST_F(QuickCheckTest, EverythingIsReadWhenAskedOrWhenTheLastFullCheckIsOldOrInTheFuture) {
    writeRecord(trustingRecord());
    EXPECT_TRUE(check(true).second) << "--verify";

    for (const std::int64_t age : {8 * kDay, -kDay}) {
        QuickCheckRecord record = trustingRecord();
        record.fullCheckNs = wallClockNs() - age;
        writeRecord(record);
        EXPECT_TRUE(check().second) << "full check " << age / kDay << " days ago";
    }
}

// What the next run finds: a quick run keeps the date of the last full check, a full run
// that went through the list sets it, and one cut short leaves the files it did not reach.
TEST_F(QuickCheckTest, TheSavedRecordDatesTheLastFullCheckAndKeepsWhatARunDidNotReach) {
    const QuickCheckRecord previous = trustingRecord();
    QuickCheckRecord withAnother = previous;
    withAnother.files["data/Other.dat"] = previous.files.at("data/Map one.dat");
    const auto saved = [this]() {
        return *parseQuickCheckRecord(readFile(m_game / kQuickCheckFileName));
    };

    writeRecord(withAnother);
    {
        QuickCheck quick(m_game.str(), false);
        EXPECT_EQ(quick.digestOf(file(), [](const std::string&) { return std::string(); }),
                  kRecordedDigest);
        ASSERT_TRUE(quick.save(true));
    }
    EXPECT_EQ(saved().fullCheckNs, previous.fullCheckNs);
    EXPECT_EQ(saved().files.size(), 1u) << "only what this list asked about";

    writeRecord(withAnother);
    const std::int64_t before = wallClockNs();
    {
        QuickCheck full(m_game.str(), true);
        EXPECT_EQ(full.digestOf(
                      file(), [](const std::string& path) { return referenceMd5(readFile(path)); }),
                  referenceMd5("the map"));
        ASSERT_TRUE(full.save(false));
        EXPECT_EQ(saved().fullCheckNs, previous.fullCheckNs) << "a full check cut short";
        EXPECT_EQ(saved().files.count("data/Other.dat"), 1u);
        EXPECT_EQ(saved().files.at("data/Map one.dat").digest, referenceMd5("the map"));
        EXPECT_GE(saved().files.at("data/Map one.dat").checkedNs, before);
        ASSERT_TRUE(full.save(true));
    }
    EXPECT_GE(saved().fullCheckNs, before);
    EXPECT_EQ(saved().files.count("data/Other.dat"), 0u);
}

// A link planted under the record's name (by whoever could write the game folder) is
// neither read as the record nor written through: the save replaces the name itself, and
// the file the link pointed at stays as it was.
TEST_F(QuickCheckTest, ALinkPlantedUnderTheRecordsNameIsNeitherReadNorWrittenThrough) {
    TempDir outside;
    const std::filesystem::path sound = outside / "sound-record";
    writeFile(sound, formatQuickCheckRecord(trustingRecord()));
    const std::filesystem::path players = outside / "players-file";
    writeFile(players, "the player's own");
    const std::filesystem::path record = m_game / kQuickCheckFileName;

    std::filesystem::create_symlink(sound, record);
    EXPECT_TRUE(QuickCheck(m_game.str(), false).readsEverything()) << "the link was read";

    std::filesystem::remove(record);
    std::filesystem::create_symlink(players, record);
    QuickCheck quick(m_game.str(), false);
    ASSERT_TRUE(quick.save(true));
    EXPECT_EQ(readFile(players), "the player's own");
    EXPECT_FALSE(std::filesystem::is_symlink(record));
    EXPECT_TRUE(parseQuickCheckRecord(readFile(record)).has_value());
}

} // namespace

// The Patcher program on a game it has checked before: what the record of read files lets
// it skip, and what it must still find, with nginx as the patch server.
#include "patcher/check/QuickCheckRecord.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecond = 1000000000LL;

class QuickCheckProgramTest : public PatcherRunTest {
protected:
    // Three game files listed and already in place, as after an install.
    void SetUp() override {
        PatcherRunTest::SetUp();
        PatchServerTree tree(www());
        std::string list;
        for (const char* name : {"A.bin", "B.bin", "C.bin"}) {
            m_contents[name] = randomBytes(3000, static_cast<unsigned>(name[0]));
            tree.addPacked("data", name, m_contents[name]);
            list += ListBlock("create", Fields(name, "data", m_contents[name]));
            writeFile(game() / "data" / name, m_contents[name]);
        }
        tree.publishList(list);
    }

    fs::path gameFile(const std::string& name) const { return game() / "data" / name; }

    // How often `name` has been fetched so far.
    int fetches(const NginxServer& nginx, const std::string& name) const {
        return CountOf(nginx.accessLog(), "/gm50/data/" + name + ".bz2 ");
    }

    void expectGameIntact() const {
        for (const auto& [name, content] : m_contents)
            EXPECT_TRUE(readFile(gameFile(name)) == content) << name << " differs";
    }

    std::map<std::string, std::string> m_contents;
};

// Puts `file`'s modification (and access) time back to what `before` had.
void restoreTimes(const fs::path& file, const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(QuickCheckProgramTest, AFileChangedOrSwappedBehindThePatchersBackIsRepaired) {
    // The files must be older than the record by more than its margin, or the next run would
    // read them again anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    NginxServer nginx(www());
    const ChildResult first = run(nginx.host());
    ASSERT_EQ(first.exitCode, 100) << first.standardError << ReadPatchLog(game());
    ASSERT_TRUE(fs::exists(game() / kQuickCheckFileName));
    EXPECT_EQ(fetches(nginx, "A.bin") + fetches(nginx, "B.bin") + fetches(nginx, "C.bin"), 0);

    // A: one byte changed in place, its modification time put back; size and inode stay.
    struct stat before {};
    ASSERT_EQ(::stat(gameFile("A.bin").c_str(), &before), 0);
    {
        const int fd = ::open(gameFile("A.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "\x7f", 1, 1000), 1);
        ::close(fd);
    }
    restoreTimes(gameFile("A.bin"), before);
    // B: another file of the same size and time renamed over it.
    ASSERT_EQ(::stat(gameFile("B.bin").c_str(), &before), 0);
    writeFile(gameFile("B.swap"), randomBytes(3000, 99));
    restoreTimes(gameFile("B.swap"), before);
    fs::rename(gameFile("B.swap"), gameFile("B.bin"));

    const ChildResult second = run(nginx.host());
    ASSERT_EQ(second.exitCode, 100) << second.standardError << ReadPatchLog(game());
    expectGameIntact();
    EXPECT_EQ(fetches(nginx, "A.bin"), 1);
    EXPECT_EQ(fetches(nginx, "B.bin"), 1);
    EXPECT_EQ(fetches(nginx, "C.bin"), 0);
    EXPECT_EQ(CountOf(ReadPatchLog(game()), "无需更新。"), 1);

    // Once more, trusting the record and then reading everything: the same log, word for word.
    const auto logWithoutTimes = [this] {
        return std::regex_replace(ReadPatchLog(game()),
                                  std::regex("[0-9]+-[0-9]+-[0-9]+，[0-9]+:[0-9]+:[0-9]+"), "T");
    };
    ASSERT_EQ(run(nginx.host()).exitCode, 100);
    const std::string quickLog = logWithoutTimes();
    ASSERT_EQ(RunPatcher(game(), {nginx.host(), "80", "--verify"}, temp()).exitCode, 100);
    EXPECT_EQ(logWithoutTimes(), quickLog);
    EXPECT_EQ(fetches(nginx, "A.bin") + fetches(nginx, "B.bin") + fetches(nginx, "C.bin"), 2);
}

// A record that misstates C's digest while vouching for its facts: a run that trusts the
// record fetches C again, one that reads C finds it right. So each case shows whether the
// run read the file, without a word about timing.
TEST_F(QuickCheckProgramTest, ADamagedOldOrSetAsideRecordMeansEveryFileIsRead) {
    const auto misleadingRecord = [this](std::int64_t fullCheckAge) {
        const FileFacts facts = *factsOf(gameFile("C.bin").string());
        QuickCheckRecord record;
        record.fullCheckNs = wallClockNs() - fullCheckAge;
        record.files["data/C.bin"] =
            RecordedFile{"0123456789abcdef0123456789abcdef", facts,
                         std::max(facts.modifiedNs, facts.changedNs) + 3 * kSecond};
        return formatQuickCheckRecord(record);
    };
    const auto otherVersion = [](std::string text) {
        text.erase(text.rfind("end "));
        text.replace(0, text.find('\n'), "orben-quick-check 0");
        return text + "end " + referenceMd5(text) + "\n";
    };
    const auto damaged = [](std::string text) {
        text[text.find("data/C.bin")] = 'D';
        return text;
    };
    const std::int64_t hour = 3600 * kSecond;
    const struct {
        const char* what;
        std::string record;
        std::vector<std::string> options;
        int expectedFetches;
    } cases[] = {
        {"--verify", misleadingRecord(hour), {"--verify"}, 0},
        {"a damaged record", damaged(misleadingRecord(hour)), {}, 0},
        {"a record of another format", otherVersion(misleadingRecord(hour)), {}, 0},
        {"a full check eight days ago", misleadingRecord(8 * 24 * hour), {}, 0},
        {"a sound record is trusted", misleadingRecord(hour), {}, 1},
    };
    NginxServer nginx(www());
    for (const auto& c : cases) {
        writeFile(game() / kQuickCheckFileName, c.record);
        const int fetchedBefore = fetches(nginx, "C.bin");
        std::vector<std::string> arguments{nginx.host(), "80"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ChildResult result = RunPatcher(game(), arguments, temp());
        EXPECT_EQ(result.exitCode, 100) << c.what << result.standardError;
        EXPECT_EQ(fetches(nginx, "C.bin") - fetchedBefore, c.expectedFetches) << c.what;
        expectGameIntact();
    }
}

TEST_F(PatcherRunTest, ACappedRunTakesAtLeastItsBytesOverTheCap) {
    PatchServerTree tree(www());
    std::string list;
    for (unsigned i = 0; i < 4; ++i) {
        const std::string name = "Part" + std::to_string(i) + ".bin";
        tree.addPacked("data", name, randomBytes(64 * 1024, i), true);
        list += ListBlock("create", Fields(name, "data", randomBytes(64 * 1024, i)));
    }
    tree.publishList(list);
    std::uintmax_t packedBytes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(www() / "gm50/data"))
        packedBytes += entry.file_size();

    NginxServer nginx(www());
    constexpr std::uintmax_t kCapKBps = 100;
    const ChildResult result = RunPatcher(
        game(), {nginx.host(), "80", "--max-download-kbps=" + std::to_string(kCapKBps)}, temp());
    ASSERT_EQ(result.exitCode, 100) << result.standardError << ReadPatchLog(game());
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(readFile(game() / "data" / ("Part" + std::to_string(i) + ".bin")),
                  randomBytes(64 * 1024, i));
    // The downloads run side by side: only a cap they share makes the run this long.
    EXPECT_GE(result.elapsed.count(),
              static_cast<long long>(packedBytes * 1000 / (kCapKBps * 1024)))
        << packedBytes << " bytes";
}

} // namespace

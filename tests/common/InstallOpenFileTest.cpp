#include "common/InstallOpenFile.h"

#include "common/UnpackFirstEntry.h"
#include "tests/common/CommonTestHelpers.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Whoever may rename in the temporary folder gets between the digest of an unpacked file and
// its install: the game gets the bytes that were checked, not what the name holds then.
TEST(InstallOpenFile, InstallsTheBytesThatWereCheckedWhateverTheNameHoldsNow) {
    struct Case {
        const char* name;
        bool movedAway; // the checked file keeps a name elsewhere (linked), or has none (copied)
    };
    for (const Case c : {Case{"renamed over", false}, Case{"moved away and replaced", true}}) {
        TempDir temp;
        TempDir game;
        const std::string checked = wordyText(300000, 7);
        writeFile(temp / "Game.bin", checked);
        runCommand("cd " + shellQuote(temp.str()) + " && zip -q -X package.zip Game.bin");
        UnpackResult unpacked = unpackFirstEntry(temp / "package.zip", temp / "Game.bin.tmp");
        ASSERT_TRUE(unpacked.ok) << unpacked.error;
        ASSERT_EQ(unpacked.digest, referenceMd5(checked));

        writeFile(temp / "planted", "someone else's bytes");
        if (c.movedAway)
            fs::rename(temp / "Game.bin.tmp", temp / "moved");
        fs::rename(temp / "planted", temp / "Game.bin.tmp");
        const fs::path target = game / "Game.bin";
        writeFile(target, "old");
        std::string error;
        EXPECT_EQ(installOpenFile(unpacked.file.fd(), unpacked.digest, target, {}, &error),
                  InstallOutcome::Installed)
            << c.name << ": " << error;
        EXPECT_EQ(readFile(target), checked) << c.name;
        EXPECT_EQ(namesIn(game.path()), std::vector<std::string>{"Game.bin"}) << c.name;
        if (c.movedAway) { // linked, not copied
            EXPECT_EQ(inodeOf(target), inodeOf(temp / "moved"));
        }
    }
}

// The copy made when the open file cannot be linked beside the target (another file system,
// no /proc) is digested as it is written and put in place only when it is the expected one.
TEST(InstallOpenFile, ACopyReplacesTheTargetOnlyWithTheExpectedBytes) {
    TempDir game;
    const std::unique_ptr<TempDir> otherSystem = tempDirOnAnotherFileSystem(game.path());
    const std::string expected = wordyText(200000, 3);
    const std::string wrong = expected.substr(0, expected.size() - 1) + "!";
    struct Case {
        std::string bytes;
        bool throughLinkAttempt; // installOpenFile from another file system
        InstallOutcome outcome;
    };
    std::vector<Case> cases = {{wrong, false, InstallOutcome::WrongDigest},
                               {expected, false, InstallOutcome::Installed}};
    if (otherSystem) {
        cases.insert(cases.begin(), {wrong, true, InstallOutcome::WrongDigest});
        cases.push_back({expected, true, InstallOutcome::Installed});
    }
    for (const Case& c : cases) {
        const fs::path target = game / "Game.bin";
        writeFile(target, "old");
        ::chmod(target.c_str(), 0640);
        const fs::path source = (otherSystem ? otherSystem->path() : game.path()) / "received";
        // Left where writing ended, as a received file is.
        const FileHandle file(::open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(writeAll(file.fd(), c.bytes));
        std::string error;
        const InstallOutcome outcome =
            c.throughLinkAttempt
                ? installOpenFile(file.fd(), referenceMd5(expected), target, {}, &error)
                : installCopyOfOpenFile(file.fd(), referenceMd5(expected), target, {}, &error);
        EXPECT_EQ(outcome, c.outcome) << error;
        const bool installed = c.outcome == InstallOutcome::Installed;
        EXPECT_EQ(readFile(target), installed ? expected : "old");
        EXPECT_EQ(error.empty(), installed) << error;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        const std::vector<std::string> expectedNames =
            otherSystem ? std::vector<std::string>{"Game.bin"}
                        : std::vector<std::string>{"Game.bin", "received"};
        EXPECT_EQ(namesIn(game.path()), expectedNames);
    }
}

} // namespace

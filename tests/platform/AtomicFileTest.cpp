/*
 * Checks that a file is replaced whole or left as it was, whether the new contents come from
 * memory, a copy, a move or an already open file. The tests work in temporary folders of their
 * own: they prepare a target, make the call, then read back contents and permissions and use
 * strayEntries() to see that no temporary file stayed behind. Failures are provoked by a file size
 * limit, a missing folder or source, or a folder in the target's place.
 */
#include "platform/AtomicFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file type and keeps the permission bits with setuid, setgid and
// sticky. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Everything in the folder but the named files: a temporary file left behind shows here.
std::vector<std::string> strayEntries(const fs::path& folder, std::vector<std::string> expected) {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            stray.push_back(name);
    }
    return stray;
}

// The umask belongs to the whole process, so it is put back on leaving the scope; otherwise files
// created by later tests would get other modes.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(AtomicFile, ReplacesContentsAndKeepsTheTargetsPermissions) {
    TempDir dir;
    const fs::path target = dir / "settings.ini";
    writeFile(target, "old contents");
    ::chmod(target.c_str(), 0640);

    std::string error;
    ASSERT_TRUE(replaceFileContents(target, "new", &error)) << error;
    EXPECT_EQ(readFile(target), "new");
    // Under the usual umask of 022 a newly created file would get 0644, so 0640 shows that the
    // mode was taken over from the old target.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_TRUE(strayEntries(dir.path(), {"settings.ini"}).empty());
}

TEST(AtomicFile, NewFilesGetTheModeTheOptionsAndUmaskGive) {
    TempDir dir;
    UmaskGuard umask(027);
    struct Case {
        AtomicFileOptions options;
        mode_t expected;
    };
    // Under umask 027 a plain create gives 0666 without 027 = 0640. An explicit mode is not cut by
    // the umask: 0644 stays 0644. The second option adds execute wherever read is granted, so 0640
    // becomes 0750 and 0644 becomes 0755.
    const Case cases[] = {
        {{}, 0640},                                    // a plain create under the umask
        {{0644, false}, 0644},                         // a published file
        {{0700, false}, 0700},                         // a private one
        {{AtomicFileOptions::kUmaskMode, true}, 0750}, // a program: run where readable
        {{0644, true}, 0755},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case needs a name not used before, since an existing target would pass on its own
        // mode.
        const fs::path target = dir / ("file" + std::to_string(index++));
        ASSERT_TRUE(replaceFileContents(target, "x", nullptr, c.options));
        EXPECT_EQ(modeOf(target), c.expected) << target;
    }
}

TEST(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    const fs::path target = dir / "hive";
    const std::string old(1000, 'o');
    writeFile(target, old);

    std::string error;
    {
        // The limit lies between the old size, 1000, and the new one, 10000, so the write breaks
        // off partway. It is confined to this block, and the target is read back after it has
        // ended.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(replaceFileContents(target, std::string(10000, 'n'), &error));
    }
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(readFile(target), old);
    EXPECT_TRUE(strayEntries(dir.path(), {"hive"}).empty());
}

TEST(AtomicFile, WithoutCommitNothingChanges) {
    TempDir dir;
    const fs::path target = dir / "list.txt";
    writeFile(target, "old");
    {
        // The block ends the object's life without a commit, and the folder is checked after that,
        // because the temporary file exists as long as the object does. Until then it has mode
        // 0600, so other users cannot read the unfinished contents.
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen()) << file.error();
        EXPECT_TRUE(file.write("half of the new"));
        EXPECT_EQ(modeOf(file.temporaryPath()), 0600u);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(strayEntries(dir.path(), {"list.txt"}).empty());
}

TEST(AtomicFile, AMissingFolderIsReportedNotCreated) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(replaceFileContents(dir / "absent" / "file", "x", &error));
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(AtomicFile, ALinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "ORBEN_Launcher", "old program");
    fs::create_symlink(dir / "real" / "ORBEN_Launcher", dir / "link");

    std::string error;
    // Renaming over the link itself would turn it into a regular file and leave the real program
    // old, so the link has to be followed first. Both folders are searched for leftovers.
    ASSERT_TRUE(replaceFileContents(dir / "link", "new program", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "real" / "ORBEN_Launcher"), "new program");
    EXPECT_TRUE(strayEntries(dir.path(), {"real", "link"}).empty());
    EXPECT_TRUE(strayEntries(dir / "real", {"ORBEN_Launcher"}).empty());
}

TEST(AtomicFile, CopyKeepsTheSourceAndReplacesTheTarget) {
    TempDir dir;
    writeFile(dir / "source", "fresh");
    writeFile(dir / "target", "stale");
    std::string error;
    ASSERT_TRUE(replaceFileWithCopy(dir / "source", dir / "target", &error)) << error;
    EXPECT_EQ(readFile(dir / "target"), "fresh");
    EXPECT_EQ(readFile(dir / "source"), "fresh");
    EXPECT_FALSE(replaceFileWithCopy(dir / "missing", dir / "target", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_EQ(readFile(dir / "target"), "fresh");
}

// The temporary folder is often another file system (a tmpfs) than the target's folder: a
// move must then copy beside the target and rename, never write into the target itself.
TEST(AtomicFile, MoveWorksWithinAndAcrossFileSystems) {
    TempDir dir;
    const std::unique_ptr<TempDir> shm = tempDirOnAnotherFileSystem(dir.path());
    const bool haveOther = shm != nullptr;
    // The first pass moves within one file system; the second, if there is another, starts where a
    // rename cannot reach the target. Mode 0604 is one that usual umasks do not produce, so it
    // must come from the old target.
    std::vector<fs::path> sourceFolders = {dir.path()};
    if (haveOther)
        sourceFolders.push_back(shm->path());
    for (const fs::path& folder : sourceFolders) {
        const fs::path target = dir / "Game.bin";
        writeFile(target, "old");
        ::chmod(target.c_str(), 0604);
        writeFile(folder / "Game.bin.tmp", "new");
        std::string error;
        ASSERT_TRUE(moveFileOver(folder / "Game.bin.tmp", target, &error)) << error;
        EXPECT_EQ(readFile(target), "new") << folder;
        EXPECT_EQ(modeOf(target), 0604u) << folder;
        EXPECT_FALSE(fs::exists(folder / "Game.bin.tmp")) << folder;
        EXPECT_TRUE(strayEntries(dir.path(), {"Game.bin"}).empty()) << folder;
    }

    if (!haveOther)
        GTEST_SKIP() << "no second file system at /dev/shm to move across";
    const fs::path target = dir / "Game.bin";
    writeFile(shm->path() / "Big.tmp", std::string(20000, 'n'));
    std::string error;
    {
        // The limit matters because this move has to copy: 20000 bytes do not fit into 8192. The
        // target must still hold "new" from the loop above, and the source must survive as the one
        // complete copy of its data.
        FileSizeLimit limit(8192);
        EXPECT_FALSE(moveFileOver(shm->path() / "Big.tmp", target, &error));
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_TRUE(fs::exists(shm->path() / "Big.tmp")) << "the source is kept after a failure";
    EXPECT_TRUE(strayEntries(dir.path(), {"Game.bin"}).empty());
}

// An open file is put in place as it is, by a link beside the target, or left to the caller
// to copy when it cannot be linked there; nothing is changed by a failure.
TEST(AtomicFile, AnOpenFileIsLinkedIntoPlaceOrLeftForACopy) {
    TempDir dir;
    const std::unique_ptr<TempDir> shm = tempDirOnAnotherFileSystem(dir.path());
    struct Case {
        const char* name;
        fs::path source;
        bool unnamed; // the source's name is removed once it is open
        bool targetIsFolder;
        LinkOutcome expected;
    };
    // A hard link needs a file that still has a name and lies on the target's file system; where
    // that is missing the answer is CannotLink. A folder in the target's place cannot be replaced
    // by a file, which is Failed.
    std::vector<Case> cases = {
        {"linked", dir / "new.tmp", false, false, LinkOutcome::Placed},
        {"no name left", dir / "new.tmp", true, false, LinkOutcome::CannotLink},
        {"target is a folder", dir / "new.tmp", false, true, LinkOutcome::Failed},
    };
    if (shm)
        cases.push_back({"another file system", shm->path() / "new.tmp", false, false,
                         LinkOutcome::CannotLink});
    for (const Case& c : cases) {
        const fs::path target = dir / "Game.bin";
        fs::remove_all(target);
        if (c.targetIsFolder) {
            fs::create_directories(target / "inside");
        } else {
            writeFile(target, "old");
            ::chmod(target.c_str(), 0604);
        }
        writeFile(c.source, "new");
        const FileHandle file = openForReading(c.source);
        ASSERT_TRUE(file.isOpen());
        if (c.unnamed)
            fs::remove(c.source);
        std::string error;
        EXPECT_EQ(linkOpenFileOver(file.fd(), target, &error), c.expected) << c.name;
        // CannotLink leaves the error text empty, since it asks the caller to copy rather than
        // reporting a failure.
        EXPECT_EQ(error.empty(), c.expected != LinkOutcome::Failed) << c.name << ": " << error;
        EXPECT_TRUE(strayEntries(dir.path(), {"Game.bin", "new.tmp"}).empty()) << c.name;
        if (c.targetIsFolder)
            continue;
        EXPECT_EQ(readFile(target), c.expected == LinkOutcome::Placed ? "new" : "old") << c.name;
        // The mode is 0604 in both outcomes: an untouched target keeps it, and a linked file has
        // to take it over.
        EXPECT_EQ(modeOf(target), 0604u) << c.name;
        struct stat opened {
        }, placed{};
        ASSERT_EQ(::fstat(file.fd(), &opened), 0);
        ASSERT_EQ(::stat(target.c_str(), &placed), 0);
        // A copy would pass the contents check too; the same inode number shows that the open file
        // itself was put in place.
        EXPECT_EQ(opened.st_ino == placed.st_ino, c.expected == LinkOutcome::Placed) << c.name;
        fs::remove(c.source);
    }
}

} // namespace

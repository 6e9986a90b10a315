// The private temporary folder: trusted only when nobody else can change any folder on its
// way, and a stand-in that never outlives its process.
#include "platform/PrivateFolder.h"

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The account another local user stands for; tests that need one skip without it.
uid_t otherUser() {
    const passwd* nobody = ::getpwnam("nobody");
    return ::geteuid() == 0 && nobody ? nobody->pw_uid : 0;
}

std::vector<std::string> standIns(const fs::path& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(std::string(kPrivateFolderName) + "-"))
            found.push_back(entry.path().filename().string());
    return found;
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir / "tmp"); }

    // The folder privateTempFolder settles on with XDG_CACHE_HOME at `cache`, and its warning.
    std::string folderFor(const fs::path& cache, std::string& warning) {
        ScopedEnvironment temporary("TMPDIR", (m_dir / "tmp").string() + "/");
        ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.string());
        return privateTempFolder(&warning);
    }

    TempDir m_dir;
};

TEST_F(PrivateFolder, AFolderAboveThatOthersMayChangeIsNotUsed) {
    const fs::path own = m_dir / "own";
    fs::create_directories(own / "cache");
    std::string warning;
    EXPECT_EQ(folderFor(own / "cache", warning),
              (own / "cache" / kPrivateFolderName).string() + "/")
        << warning;
    EXPECT_EQ(fs::status(own / "cache" / kPrivateFolderName).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // Sticky like /tmp: others may add names, but not move ours.
    const fs::path sticky = m_dir / "sticky";
    fs::create_directories(sticky / "cache");
    ::chmod(sticky.c_str(), 01777);
    EXPECT_EQ(folderFor(sticky / "cache", warning),
              (sticky / "cache" / kPrivateFolderName).string() + "/")
        << warning;
    // A link of ours is followed.
    fs::create_directory_symlink(own / "cache", m_dir / "link");
    EXPECT_EQ(folderFor(m_dir / "link", warning),
              (m_dir / "link" / kPrivateFolderName).string() + "/")
        << warning;

    // Writable by everybody and not sticky: anyone could swap the folders below.
    const fs::path open = m_dir / "open";
    fs::create_directories(open / "cache");
    ::chmod(open.c_str(), 0777);
    const std::string standIn = folderFor(open / "cache", warning);
    EXPECT_EQ(standIn.rfind((m_dir / "tmp").string() + "/" + kPrivateFolderName + "-", 0), 0u)
        << standIn;
    EXPECT_NE(warning.find("/open may be changed by other users"), std::string::npos) << warning;
    EXPECT_NE(trustedFolderProblem((open / "cache").string()).find("/open may be changed"),
              std::string::npos);
}

TEST_F(PrivateFolder, AFolderAboveOrALinkOfAnotherUserIsNotUsed) {
    const uid_t other = otherUser();
    if (other == 0)
        GTEST_SKIP() << "needs root and the account nobody to stand for another user";
    // Another user made the cache folder's parent in advance, and lets the player in.
    const fs::path theirs = m_dir / "alice-cache";
    fs::create_directories(theirs / "player");
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    std::string warning;
    std::string folder = folderFor(theirs / "player", warning);
    EXPECT_EQ(folder.rfind((m_dir / "tmp").string() + "/" + kPrivateFolderName + "-", 0), 0u)
        << folder;
    EXPECT_NE(warning.find("/alice-cache belongs to another user"), std::string::npos) << warning;

    // Their link in a sticky folder, pointing into a folder of the player's.
    const fs::path sticky = m_dir / "sticky";
    fs::create_directories(sticky);
    fs::create_directories(m_dir / "own");
    ::chmod(sticky.c_str(), 01777);
    fs::create_directory_symlink(m_dir / "own", sticky / "cache");
    ASSERT_EQ(::lchown((sticky / "cache").c_str(), other, other), 0);
    EXPECT_NE(trustedFolderProblem((sticky / "cache").string())
                  .find("/sticky/cache is a link that belongs to another user"),
              std::string::npos);
    folder = folderFor(sticky / "cache", warning);
    EXPECT_EQ(folder.rfind((m_dir / "tmp").string() + "/", 0), 0u) << folder;
}

TEST_F(PrivateFolder, AStandInIsRemovedWhenTheProcessEndsHoweverItEnds) {
    // The cache folder cannot be made: a file stands where it should be.
    writeFile(m_dir / "not-a-folder", "x");
    const struct {
        const char* how;
        int signal; // 0: ends by exit() with the code below
        int exitCode;
    } ends[] = {{"normally", 0, 0}, {"on a failure", 0, 101}, {"on SIGTERM", SIGTERM, 0}};
    for (const auto& end : ends) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            ::setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (m_dir / "not-a-folder").c_str(), 1);
            const std::string folder = privateTempFolder();
            // A part left in it, as an interrupted download leaves one.
            writeFile(folder + "part.tmp", "part");
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            if (end.signal != 0)
                ::pause();
            std::exit(end.exitCode);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << end.how;
        ::close(ready[0]);
        if (end.signal != 0)
            ::kill(child, end.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (end.signal != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << end.how;
        else
            EXPECT_EQ(WEXITSTATUS(status), end.exitCode) << end.how;
        EXPECT_EQ(standIns(m_dir / "tmp"), std::vector<std::string>{}) << end.how;
    }
}

} // namespace

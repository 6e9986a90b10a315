/*
 * Runs the update actions against a real game folder, with nginx serving packed files from a
 * folder beside it. A test publishes content, which gives back the list entry describing it, hands
 * that entry to an action through a PatchSession, and then looks at the game folder, the log, the
 * display and the temporary folder. The session, log and folders are shared by the steps within
 * one test, so later steps build on what earlier ones left. The last tests cover interrupted
 * appends, and temporary names that are taken or replaced by others.
 */
#include "patcher/UpdateActions.h"

#include "patcher/PatcherTexts.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "tests/patcher/GameFolderFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

class UpdateActionsTest : public GameFolderFixture {
protected:
    // The base class goes first because m_root, tempFolder() and m_display come from it. The www
    // folder is made before the server that takes it as its root.
    void SetUp() override {
        GameFolderFixture::SetUp();
        fs::create_directories(m_root / "www");
        m_nginx = std::make_unique<NginxServer>(m_root / "www");
        m_session = std::make_unique<PatchSession>(m_nginx->host(), m_display);
        m_session->tempFolder = tempFolder();
    }
    // Only the server is dropped here, ahead of the base class teardown. The session lives until
    // the fixture is destroyed, still before the inherited display it was given.
    void TearDown() override {
        m_nginx.reset();
        GameFolderFixture::TearDown();
    }

    // Stores the content packed under www and returns the entry for it. The digest and size are
    // those of the unpacked content, not of the packed file. What oldName means depends on the
    // action: a pattern of files to delete for replaceto, the file to extend for append.
    ListEntry publish(const std::string& action, const std::string& name, const std::string& path,
                      const std::string& content, const std::string& oldName = {}) {
        PatchServerTree(m_root / "www").addPacked(path, name, content);
        // ListEntry is filled by position, with oldName before path; both are strings, so swapping
        // them would still compile.
        return {action,
                name,
                oldName,
                path,
                referenceMd5(content),
                static_cast<std::int32_t>(content.size())};
    }

    // Counts the log's "connecting to server" lines. The count runs over the whole test, so a step
    // that fetches nothing leaves it unchanged.
    int downloads() const { return CountOf(log(), "<li>服务器连接中……"); }
    bool tempFolderEmpty() const { return fs::is_empty(tempFolder()); }

    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<PatchSession> m_session;
};

TEST_F(UpdateActionsTest, CreateMakesTheFoldersAndSkipsAnUpToDateFile) {
    const ListEntry entry = publish("create", "deep.bin", "one/two/three", "deep content");
    ASSERT_FALSE(Fails(m_session->view, actions::create(*m_session, entry)));
    EXPECT_EQ(readFile(game() / "one/two/three/deep.bin"), "deep content");
    EXPECT_TRUE(tempFolderEmpty());
    EXPECT_EQ(downloads(), 1);

    // Same digest in another letter case, and the folder in another letter case: no fetch.
    ListEntry again = entry;
    // The cast to unsigned char is there because toupper is undefined for negative values other
    // than EOF.
    for (char& c : again.md5)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The folder on disk is one/two/three, so the file is found only if the path is matched
    // without regard to case. Otherwise the action would fetch again and the count would become 2.
    again.path = "ONE/Two/three";
    ASSERT_FALSE(Fails(m_session->view, actions::create(*m_session, again)));
    EXPECT_EQ(downloads(), 1);
    EXPECT_NE(log().find("无需更新。"), std::string::npos);

    // A changed file is replaced.
    writeFile(game() / "one/two/three/deep.bin", "damaged");
    // The damaged file still has the right name and place, so only its content can give it away;
    // the second fetch shows that it was checked.
    ASSERT_FALSE(Fails(m_session->view, actions::create(*m_session, entry)));
    EXPECT_EQ(readFile(game() / "one/two/three/deep.bin"), "deep content");
    EXPECT_EQ(downloads(), 2);
}

TEST_F(UpdateActionsTest, CreateThatCannotPlaceTheFileFails) {
    const ListEntry entry = publish("create", "blocked", "", "content");
    fs::create_directories(game() / "blocked/inside"); // a non-empty folder holds the name
    // The download itself works; placing the file is what fails, since a file cannot be renamed
    // over a directory. The player sees a general access error, while the log names the failed
    // copy.
    EXPECT_TRUE(Fails(m_session->view, actions::create(*m_session, entry)));
    EXPECT_TRUE(m_display.saw("error:更新所需文件无法访问，程序退出。"));
    EXPECT_NE(log().find("无法拷贝文件，更新失败。"), std::string::npos);
}

TEST_F(UpdateActionsTest, ReplacetoDeletesMatchingFilesOfItsFolderOnly) {
    fs::create_directories(game() / "data");
    writeFile(game() / "data/Map_v1.dat", "v1");
    writeFile(game() / "data/map_v2.dat", "v2");
    writeFile(game() / "data/Keep.dat", "keep");
    writeFile(game() / "Map_v1.dat", "outside the subfolder");

    // The pattern Map_v*.dat fits the new Map_v3.dat as well, so the checks below also show that
    // the deletion does not take the file just installed. map_v2.dat has to go too, although its
    // case differs from the pattern.
    const ListEntry entry = publish("replaceto", "Map_v3.dat", "data", "v3", "Map_v*.dat");
    ASSERT_FALSE(Fails(m_session->view, actions::replaceto(*m_session, entry)));

    EXPECT_FALSE(fs::exists(game() / "data/Map_v1.dat"));
    EXPECT_FALSE(fs::exists(game() / "data/map_v2.dat"));
    EXPECT_EQ(readFile(game() / "data/Map_v3.dat"), "v3");
    EXPECT_EQ(readFile(game() / "data/Keep.dat"), "keep");
    EXPECT_EQ(readFile(game() / "Map_v1.dat"), "outside the subfolder");
    EXPECT_TRUE(tempFolderEmpty());
}

TEST_F(UpdateActionsTest, AppendExtendsAndRenames) {
    fs::create_directories(game() / "bin");
    writeFile(game() / "bin/Data_1.pak", "first part|");
    // The old name is written data_1.PAK while the disk has Data_1.pak, so append must find it
    // regardless of case.
    const ListEntry rename = publish("append", "Data_2.pak", "bin", "second part", "data_1.PAK");
    ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, rename)));
    EXPECT_FALSE(fs::exists(game() / "bin/Data_1.pak"));
    EXPECT_EQ(readFile(game() / "bin/Data_2.pak"), "first part|second part");
    EXPECT_TRUE(tempFolderEmpty());

    // Applied once: the old file is gone now.
    ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, rename)));
    EXPECT_NE(log().find("不需要更新。"), std::string::npos);
    // Still one download: with the old file missing, the action ends successfully before it
    // fetches anything.
    EXPECT_EQ(downloads(), 1);

    // The same name extends in place, at every run.
    writeFile(game() / "Log.txt", "a");
    // With equal names there is no rename to show that the piece was already added, so two runs
    // turn "a" into "abb".
    const ListEntry inPlace = publish("append", "Log.txt", "", "b", "Log.txt");
    ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, inPlace)));
    ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, inPlace)));
    EXPECT_EQ(readFile(game() / "Log.txt"), "abb");

    // A new name that exists already: appended, but the rename is skipped.
    writeFile(game() / "Old.txt", "old");
    writeFile(game() / "Taken.txt", "taken");
    // Taken.txt holds something other than the appended result, so it is kept and Old.txt grows
    // under its own name. When the new name already holds exactly the old content plus the piece,
    // the interrupted append test below expects the old file to be removed instead.
    ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, publish("append", "Taken.txt",
                                                                            "", "+", "Old.txt"))));
    EXPECT_EQ(readFile(game() / "Old.txt"), "old+");
    EXPECT_EQ(readFile(game() / "Taken.txt"), "taken");
}

TEST_F(UpdateActionsTest, AFailedDownloadEndsTheAction) {
    // Nothing is published under this name, so the server answers but has no such file. The entry
    // is built by hand because publish would have created it.
    const ListEntry missing{"create", "absent.bin", "", "", referenceMd5("x"), 1};
    EXPECT_TRUE(Fails(m_session->view, actions::create(*m_session, missing)));
    EXPECT_TRUE(m_display.saw("error:服务器上无法找到目标文件"));
    EXPECT_NE(log().find("更新无法继续，程序退出。"), std::string::npos);
    EXPECT_FALSE(fs::exists(game() / "absent.bin"));
}

} // namespace

namespace {

// An append interrupted at each point a crash can hit it, then run again: the file ends up
// right, with the piece once.
TEST_F(UpdateActionsTest, AnInterruptedAppendCompletesOnTheNextRun) {
    fs::create_directories(game() / "bin");
    const std::string old = "first part|";
    const std::string piece = "second part";
    // Published once for all the crash cases; the loop resets only the game's bin folder, never
    // the server's.
    const ListEntry entry = publish("append", "Data_2.pak", "bin", piece, "Data_1.pak");
    struct Crash {
        const char* when;
        std::function<void()> leave; // what the game folder holds after the crash
    };
    const std::vector<Crash> crashes = {
        {"before anything", [&] { writeFile(game() / "bin/Data_1.pak", old); }},
        {"while writing the new file",
         [&] {
             writeFile(game() / "bin/Data_1.pak", old);
             // This leftover holds "first part|seco", a new file cut off four characters into the
             // piece. The next run must build Data_2.pak from the whole old file and not from
             // this.
             writeFile(game() / "bin/.Data_2.pak.new-Ab12Cd", old + piece.substr(0, 4));
         }},
        {"after placing it, before the old file went",
         [&] {
             writeFile(game() / "bin/Data_1.pak", old);
             // Both files exist and the new one is complete. Appending again would put the piece
             // in twice, so the run has only to remove the old file.
             writeFile(game() / "bin/Data_2.pak", old + piece);
         }},
    };
    for (const Crash& crash : crashes) {
        SCOPED_TRACE(crash.when);
        // Emptied so that a case starts from its own leftovers alone; the previous one ended with
        // a finished Data_2.pak.
        fs::remove_all(game() / "bin");
        fs::create_directories(game() / "bin");
        crash.leave();
        ASSERT_FALSE(Fails(m_session->view, actions::append(*m_session, entry)));
        EXPECT_EQ(readFile(game() / "bin/Data_2.pak"), old + piece);
        EXPECT_FALSE(fs::exists(game() / "bin/Data_1.pak"));
        ASSERT_FALSE(Fails(m_session->view,
                           actions::append(*m_session, entry))); // and again: nothing more happens
        EXPECT_EQ(readFile(game() / "bin/Data_2.pak"), old + piece);
        EXPECT_TRUE(tempFolderEmpty());
    }
}

// Names in the shared temporary folder may have been taken by someone else's links: the
// files they point to stay as they were.
TEST_F(UpdateActionsTest, LinksPlantedInTheTemporaryFolderAreNotFollowed) {
    // The links use the names of the packed download and of its unpacked form. Opening either for
    // writing in place would follow the link and overwrite this file.
    writeFile(m_root / "victim", "precious");
    for (const char* ending : {".tmp.bz2", ".tmp"})
        fs::create_symlink(m_root / "victim",
                           fs::path(tempFolder()) / ("Planted.bin" + std::string(ending)));
    ASSERT_FALSE(Fails(m_session->view, actions::create(*m_session, publish("create", "Planted.bin",
                                                                            "", "new content"))));
    EXPECT_EQ(readFile(m_root / "victim"), "precious");
    EXPECT_EQ(readFile(game() / "Planted.bin"), "new content");
    // A link counts as a folder entry, so this also shows that both planted links are gone.
    EXPECT_TRUE(tempFolderEmpty());
}

// A run whose only helper is one pool of downloads ahead, at the list's first entry.
class AheadOnly : public EntryServices {
public:
    explicit AheadOnly(DownloadAhead& ahead) : m_ahead(ahead) {}
    std::optional<DownloadAhead::Fetched> takeFetchedAhead(const AheadRequest& request) override {
        // Index 0 must match the index given to enqueue. The request is passed on, but the entry's
        // place in the list is fixed, so this serves a run of one entry only.
        return m_ahead.take(0, request);
    }

private:
    // Not owned: the pool must outlive this object, so the test declares it first.
    DownloadAhead& m_ahead;
};

// A file fetched ahead is checked, and its name in the temporary folder moved, well before it
// is installed or appended: what is renamed over that name meanwhile never reaches the game.
TEST_F(UpdateActionsTest, TheGameGetsTheFileFetchedAheadNotWhatLaterHoldsItsName) {
    const std::string checked = wordyText(100000, 4);
    writeFile(game() / "Old.bin", "old part|");
    struct Case {
        ListEntry entry;
        std::string result;
    };
    for (const Case& c :
         {Case{publish("create", "Ahead.bin", "", checked), checked},
          Case{publish("append", "Longer.bin", "", checked, "Old.bin"), "old part|" + checked}}) {
        const ListEntry& entry = c.entry;
        // The display gets the log line to act on, the unpacked file's name and the content to put
        // there. The plain concatenation relies on tempFolder() ending with a separator.
        NameSwappingDisplay display(kUnpackingLine, tempFolder() + entry.name + ".tmp", "swapped");
        // A session of its own for each case, because the display is fixed at construction; its
        // temporary folder has to be set by hand, as in SetUp.
        PatchSession session(m_nginx->host(), display);
        session.tempFolder = tempFolder();
        {
            // The inner block destroys the pool before the folder is checked for leftovers.
            DownloadAhead ahead(session);
            AheadOnly run(ahead);
            ahead.enqueue(0, downloadAddress(session, packedRequestFor(entry)), "",
                          static_cast<std::uint64_t>(entry.size));
            // Taken only once it has begun; the worker fetches a file not yet begun itself.
            for (int wait = 0; wait < 300 && !fs::exists(tempFolder() + "ahead-0.tmp"); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The wait above gives up after 300 rounds of 10 ms, about 3 seconds, and the action
            // then runs anyway.
            ASSERT_FALSE(Fails(session.view, applyListEntry(session, entry, run))) << entry.action;
        }
        // Without a swap having taken place, the right content below would prove nothing.
        EXPECT_TRUE(display.swappedAFile()) << entry.action;
        // Digests are compared so that a failure prints two short strings and not 100000
        // characters of text.
        EXPECT_EQ(referenceMd5(readFile(game() / entry.name)), referenceMd5(c.result))
            << entry.action;
        EXPECT_TRUE(tempFolderEmpty()) << entry.action;
    }
}

} // namespace

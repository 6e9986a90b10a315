/*
 * Runs PatchWorker inside the test process against a scripted HTTP server and checks its exit
 * code, the files in the game folder, the reports on the display and the log. A test scripts the
 * archives with packed, joins the blocks it returns into a list, and publishes that list with a
 * digest before calling run. Server, display and log outlive a single run, so request counts and
 * log lines add up when a test runs the worker several times.
 */
#include "patcher/PatchWorker.h"

#include "tests/patcher/GameFolderFixture.h"
#include "tests/support/FaultyHttpServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PatchWorkerTest : public GameFolderFixture {
protected:
    int run() {
        PatchSession session(m_server.host(), m_display);
        session.tempFolder = tempFolder();
        return PatchWorker(session);
    }

    // Publishes `list` with `digestText` as the digest file's content.
    void publish(const std::string& list, const std::string& digestText) {
        // The doubled slash is where an entry's path would stand; here it is empty.
        m_server.script("/gm50//Update.TXT", {{200, list}});
        m_server.script("/gm50//update_md5.dat", {{200, digestText}});
    }

    std::string packed(const std::string& name, const std::string& content) {
        m_server.script("/gm50//" + name + ".bz2", {{200, ZipArchive(content, false)}});
        return ListBlock("create", Fields(name, "", content));
    }

    FaultyHttpServer m_server;
};

TEST_F(PatchWorkerTest, AppliesTheListAndEndsWithTheOverallBarFull) {
    const std::string list = "header line\r\n" + packed("a.bin", "alpha") + packed("b.bin", "beta");
    publish(list, referenceMd5(list));

    EXPECT_EQ(run(), patchExitDone);
    EXPECT_EQ(readFile(game() / "a.bin"), "alpha");
    EXPECT_EQ(readFile(game() / "b.bin"), "beta");
    EXPECT_EQ(readFile(game() / "Update.TXT"), list);
    const std::vector<std::string> bars = m_display.eventsStartingWith("overall:");
    ASSERT_FALSE(bars.empty());
    // The header is 1 line and each block 6 (action, brace, name, size, md5, brace), so 1 + 2 * 6
    // = 13, and 100 / 13 is cut to 7.
    EXPECT_EQ(bars.front(), "overall:7"); // 1 of 13 lines
    EXPECT_EQ(bars.back(), "overall:100");
    EXPECT_TRUE(m_display.saw("status:正在更新文件b.bin……"));
    const std::string text = log();
    EXPECT_NE(text.find("计算更新文件。"), std::string::npos);
    EXPECT_NE(text.find("正在更新文件a.bin……"), std::string::npos);
    EXPECT_NE(text.find("更新完毕，准备启动游戏。"), std::string::npos);
}

TEST_F(PatchWorkerTest, AMatchingLocalListIsNotFetchedAgain) {
    const std::string list = "";
    // The name differs in case from Update.TXT, yet it has to be found as the kept list.
    writeFile(game() / "update.txt", list);
    // The digest text is tried bare, with white space around it, in capitals and with four
    // characters too many. The last is the one that brings the length warning, hence 1 against 4
    // below.
    for (const std::string& digestText : std::vector<std::string>{
             referenceMd5(list), " \t" + referenceMd5(list) + "\r\n",
             "D41D8CD98F00B204E9800998ECF8427E", referenceMd5(list) + "0123"}) {
        SCOPED_TRACE(digestText);
        publish("not this one", digestText);
        EXPECT_EQ(run(), patchExitDone);
        EXPECT_EQ(m_server.requestCount("/gm50//Update.TXT"), 0);
    }
    const std::string text = log();
    EXPECT_EQ(CountOf(text, "经检查更新列表完好。"), 4);
    EXPECT_EQ(CountOf(text, "获取的主程序验证长度不正确。"), 1);
    EXPECT_TRUE(m_display.eventsStartingWith("overall:").empty()); // an empty list
}

TEST_F(PatchWorkerTest, FailuresOfTheListItself) {
    // Nothing published at all.
    EXPECT_EQ(run(), patchExitFailed);
    EXPECT_TRUE(m_display.saw("error:更新检查失败！"));

    // A list that never matches its digest.
    publish("create\n", referenceMd5("another list"));
    EXPECT_EQ(run(), patchExitFailed);
    EXPECT_TRUE(m_display.saw("error:更新列表获取失败！"));
    // One request and three retries; the run before it stopped at the digest and asked for no
    // list.
    EXPECT_EQ(m_server.requestCount("/gm50//Update.TXT"), 4);

    // An empty digest with no local list: "equal", but there is no list to open.
    fs::remove(game() / "Update.TXT");
    publish("", "\r\n");
    EXPECT_EQ(run(), patchExitFailed);
    EXPECT_TRUE(m_display.saw("error:无法打开更新列表。"));
}

TEST_F(PatchWorkerTest, EntriesThatLeaveTheGameFolderAreRefusedBeforeAnythingIsWritten) {
    // The process number keeps the name apart from files that other test processes may put in the
    // shared parent folder.
    const std::string outsideName = "outside-" + std::to_string(::getpid()) + ".bin";
    for (const std::vector<std::string>& fields : std::vector<std::vector<std::string>>{
             {"name:" + outsideName, "path:..", "md5:" + referenceMd5("x")},
             {"name:../" + outsideName, "md5:" + referenceMd5("x")},
             {"name:x.bin", "path:/tmp", "md5:" + referenceMd5("x")},
             {"name:x.bin", "path:C:/game", "md5:" + referenceMd5("x")}}) {
        // For the entry with the path .. a valid archive is on offer, so nothing but the refusal
        // keeps its file from being written outside.
        m_server.script("/gm50/../" + outsideName + ".bz2", {{200, ZipArchive("x", true)}});
        const std::string list = packed("first.bin", "first") + ListBlock("create", fields);
        publish(list, referenceMd5(list));
        EXPECT_EQ(run(), patchExitFailed);
    }
    EXPECT_EQ(CountOf(log(), "更新列表中的文件位置超出了游戏目录："), 4);
    EXPECT_EQ(m_display.eventsStartingWith("error:").size(), 4u);
    EXPECT_TRUE(m_display.saw("error:更新列表中的文件位置超出了游戏目录，程序退出。"));
    EXPECT_FALSE(fs::exists(m_root / outsideName));
    EXPECT_FALSE(fs::exists(m_root.path().parent_path() / outsideName));
    EXPECT_EQ(readFile(game() / "first.bin"), "first"); // earlier entries stay applied
}

TEST_F(PatchWorkerTest, AKeyWithoutAValueDoesNotBorrowThePreviousEntrysValue) {
    // The second block names its file but gives no digest: it must not reuse a.bin's.
    const std::string list =
        packed("a.bin", "alpha") + ListBlock("create", {"name:b.bin", "size:5", "md5:"});
    publish(list, referenceMd5(list));
    EXPECT_EQ(run(), patchExitFailed);
    EXPECT_TRUE(m_display.saw("error:更新列表中的条目无效，程序退出。"));
    // The log quotes the action and the field as it stood in the list, with nothing after the
    // colon.
    EXPECT_NE(log().find("更新列表中的条目无效：create md5:"), std::string::npos);
    EXPECT_FALSE(fs::exists(game() / "b.bin"));
    EXPECT_EQ(m_server.requestCount("/gm50//b.bin.bz2"), 0);
}

} // namespace

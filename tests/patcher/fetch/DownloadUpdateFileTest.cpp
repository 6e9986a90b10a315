/*
 * Runs DownloadUpdateFile against a scripted HTTP server and checks both what it leaves on disk
 * and what it tells the player. A test scripts the responses for a path, builds a request, runs it
 * through a PatchSession, then compares the server's request count, the temporary and game
 * folders, the log and the recorded display events. Packed requests end as an unpacked file in the
 * temporary folder, plain ones in the game folder or in a string. A digest mismatch is retried,
 * while the other failures tried here end the request at once.
 */
#include "patcher/fetch/DownloadUpdateFile.h"

#include "patcher/PatcherTexts.h"
#include "tests/patcher/GameFolderFixture.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Both texts are 3024 bytes long, so a length check cannot tell them apart; only the digest, or a
// comparison of the bytes, can.
const std::string content = "the file's real content\n" + std::string(3000, 'r');
const std::string wrong = "something else entirely\n" + std::string(3000, 'w');

class DownloadUpdateFileTest : public GameFolderFixture {
protected:
    // The game folder is given as ".", so the tests that look for results under game() rely on
    // that being the working directory.
    PatchSession session(const std::string& host) {
        return PatchSession(host, m_display, ".", tempFolder());
    }

    // The path becomes the middle of the URL: "sub" asks for /gm50/sub/f.bin.bz2, and an empty
    // path leaves a double slash, /gm50//f.bin.bz2. Scripted paths must match that spelling.
    static DownloadRequest packed(const std::string& name, const std::string& path,
                                  const std::string& body, std::int32_t size) {
        DownloadRequest request;
        request.name = name;
        request.path = path;
        request.packed = true;
        // The digest is that of the unpacked file, whereas the size, when not 0, is that of the
        // archive as it travels.
        request.digest = referenceMd5(body);
        request.size = size;
        return request;
    }

    FaultyHttpServer m_server;
};

TEST_F(DownloadUpdateFileTest, AFileThatArrivesWrongThreeTimesIsFetchedAFourthTime) {
    const std::string archivePath = "/gm50/sub/f.bin.bz2";
    const std::string bad = ZipArchive(wrong, false);
    m_server.script(archivePath,
                    {{200, bad}, {200, bad}, {200, bad}, {200, ZipArchive(content, true)}});

    PatchSession s = session(m_server.host());
    ASSERT_FALSE(Fails(s.view, DownloadUpdateFile(s, packed("f.bin", "sub", content, 0))));

    EXPECT_EQ(m_server.requestCount(archivePath), 4);
    EXPECT_EQ(readFile(tempFolder() + "f.bin.tmp"), content);
    // The archive is removed once unpacked; the unpacked .tmp file stays for the caller.
    EXPECT_FALSE(fs::exists(tempFolder() + "f.bin.tmp.bz2"));
    const std::string text = log();
    // The log numbers mismatches from 0, so three bad archives give 0, 1 and 2, and the good
    // fourth adds none.
    const std::size_t first = text.find("第0次重新下载");
    const std::size_t second = text.find("第1次重新下载");
    const std::size_t third = text.find("第2次重新下载");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // A text not found gives npos, the largest value, which would satisfy the last "less than"
    // above; this check is what proves all three lines are there.
    EXPECT_NE(third, std::string::npos);
    EXPECT_EQ(text.find("第3次"), std::string::npos);
    EXPECT_EQ(text.find("下载文件失败。"), std::string::npos);
    EXPECT_TRUE(m_display.eventsStartingWith("error:").empty());
}

TEST_F(DownloadUpdateFileTest, AFileThatStaysWrongFailsAfterFourAttempts) {
    const std::string archivePath = "/gm50//f.bin.bz2";
    // The single scripted response answers all four requests.
    m_server.script(archivePath, {{200, ZipArchive(wrong, false)}});

    PatchSession s = session(m_server.host());
    EXPECT_TRUE(Fails(s.view, DownloadUpdateFile(s, packed("f.bin", "", content, 0))));

    EXPECT_EQ(m_server.requestCount(archivePath), 4);
    EXPECT_EQ(m_display.eventsStartingWith("error:"),
              std::vector<std::string>{"error:无法下载更新文件，重试3次失败。"});
    const std::string text = log();
    // The line is logged for each mismatch, including the last, which no further request follows:
    // four lines numbered 0 to 3, though the message box speaks of 3 retries.
    EXPECT_EQ(CountOf(text, "次重新下载"), 4);
    EXPECT_NE(text.find("第3次重新下载"), std::string::npos);
    EXPECT_NE(text.find("下载文件失败。"), std::string::npos);
}

// Missing files, server errors, broken transfers and unreadable archives are asked for once only.
// Both HTTP errors show the same box, so the status code is found only in the log.
TEST_F(DownloadUpdateFileTest, OtherFailuresEndTheRequestAtOnce) {
    const struct {
        const char* label;
        FaultyHttpServer::Response response;
        const char* box;
        const char* logLine;
    } cases[] = {
        {"missing",
         {404, "gone"},
         "服务器上无法找到目标文件",
         "<li>目标服务器报400以上错误：404！"},
        {"server error",
         {503, ""},
         "服务器上无法找到目标文件",
         "<li>目标服务器报400以上错误：503！"},
        {"broken", {200, ZipArchive(content, true), true}, "网络错误。", "<li>网络错误：18"},
        {"not a zip",
         {200, "plain text, not an archive"},
         "解压缩更新文件失败。",
         "<li>解压缩更新文件失败。"},
        {"corrupt zip",
         {200,
          [] {
              std::string archive = ZipArchive(content, false);
              // XOR with a nonzero value is sure to change the byte, whatever it was.
              archive[archive.size() / 3] ^= 0x55;
              return archive;
          }()},
         "解压缩更新文件失败。",
         "<li>解压缩更新文件失败。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The index in the table gives each case its own file, x0.bin to x4.bin, so request counts
        // and leftovers of one case cannot be taken for another's.
        const std::string name = std::string("x") + std::to_string(&c - cases) + ".bin";
        const std::string archivePath = "/gm50//" + name + ".bz2";
        m_server.script(archivePath, {c.response});
        // A fresh display per case lets the check below demand exactly one error box.
        RecordingDisplay display;
        PatchSession s(m_server.host(), display);
        s.tempFolder = tempFolder();

        EXPECT_TRUE(Fails(s.view, DownloadUpdateFile(s, packed(name, "", content, 0))));
        EXPECT_EQ(m_server.requestCount(archivePath), 1);
        EXPECT_EQ(display.eventsStartingWith("error:"),
                  std::vector<std::string>{std::string("error:") + c.box});
        EXPECT_NE(log().find(c.logLine), std::string::npos);
        EXPECT_FALSE(fs::exists(tempFolder() + name + ".tmp.bz2"));
    }
}

TEST_F(DownloadUpdateFileTest, NothingListeningAndNoWritableFolder) {
    {
        PatchSession s = session("127.0.0.1:" + std::to_string(freeLoopbackPort()));
        EXPECT_TRUE(Fails(s.view, DownloadUpdateFile(s, packed("f.bin", "", content, 0))));
        EXPECT_TRUE(m_display.saw("error:无法连接到服务器。"));
        EXPECT_NE(log().find("<li>无法连接到服务器。"), std::string::npos);
    }
    {
        m_server.script("/gm50//f.bin.bz2", {{200, ZipArchive(content, true)}});
        PatchSession s = session(m_server.host());
        // This folder is never created, so the server answers but the file to write cannot be
        // opened.
        s.tempFolder = tempFolder() + "missing/";
        EXPECT_TRUE(Fails(s.view, DownloadUpdateFile(s, packed("f.bin", "", content, 0))));
        EXPECT_TRUE(m_display.saw("error:无法打开待写入文件。"));
        EXPECT_NE(log().find("<li>无法打开待写入文件。"), std::string::npos);
    }
}

// A size of 0 means unknown: no progress lines or bar, only the unpacking line. The second run
// gives the archive's real size and must show the whole sequence.
TEST_F(DownloadUpdateFileTest, ProgressIsShownOnlyForAKnownSize) {
    const std::string big(5000, 'b');
    m_server.script("/gm50//big.bin.bz2", {{200, ZipArchive(big, true)}});
    PatchSession s = session(m_server.host());

    ASSERT_FALSE(Fails(s.view, DownloadUpdateFile(s, packed("big.bin", "", big, 0))));
    EXPECT_EQ(m_display.eventsStartingWith("line:"),
              std::vector<std::string>{"line:解压缩更新文件中"});
    EXPECT_TRUE(m_display.eventsStartingWith("bar:").empty());

    RecordingDisplay display;
    PatchSession shown(m_server.host(), display);
    shown.tempFolder = tempFolder();
    const std::int32_t archiveSize = static_cast<std::int32_t>(ZipArchive(big, true).size());
    ASSERT_FALSE(
        Fails(shown.view, DownloadUpdateFile(shown, packed("big.bin", "", big, archiveSize))));
    const std::vector<std::string> lines = display.eventsStartingWith("line:");
    // Keeps the indexes below within bounds. The number of progress lines between 0% and 100% can
    // vary, so the closing lines are counted from the end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "line:服务器连接中……");
    EXPECT_EQ(lines[1], "line:正在打开待写入文件……");
    EXPECT_EQ(lines[2], "line:正在下载文件……");
    const std::string total = std::to_string(archiveSize);
    EXPECT_EQ(lines[3], "line:正在下载文件big.bin： 0 / " + total + ", 0%");
    EXPECT_EQ(lines[lines.size() - 3],
              "line:正在下载文件big.bin： " + total + " / " + total + ", 100%");
    EXPECT_EQ(lines[lines.size() - 2], "line:下载完毕，正在更新文件……");
    EXPECT_EQ(lines.back(), "line:解压缩更新文件中");
    EXPECT_EQ(display.eventsStartingWith("bar:").back(), "bar:100");
}

TEST_F(DownloadUpdateFileTest, MemoryAndGameFolderTargets) {
    // The first 1023-byte piece holds a zero byte, the second does not.
    m_server.script("/gm50//update_md5.dat",
                    {{200, std::string("abc\0def", 7) + std::string(1016, 'x') + "ghi"}});
    m_server.script("/gm50//Update.TXT", {{200, content}});
    PatchSession s = session(m_server.host());

    // The text already there must survive, as the body is appended to it. The first piece is 7 +
    // 1016 = 1023 bytes and adds only "abc"; "def" and the x's after the zero byte are dropped,
    // and the second piece adds "ghi".
    std::string text = "kept:";
    DownloadRequest memory;
    memory.name = "update_md5.dat";
    memory.toMemory = true;
    memory.memoryTarget = &text;
    ASSERT_FALSE(Fails(s.view, DownloadUpdateFile(s, memory)));
    // A zero byte ends the text of its piece, pieces counted from the body's start as
    // HttpFetch counts them, however the network split the body.
    EXPECT_EQ(text, "kept:abcghi");

    DownloadRequest list;
    list.name = "Update.TXT";
    list.digest = referenceMd5(content);
    // The old file's name differs only in case; it must be overwritten under its present spelling
    // rather than gain a second file beside it.
    writeFile(game() / "update.txt", "stale");
    ASSERT_FALSE(Fails(s.view, DownloadUpdateFile(s, list)));
    EXPECT_EQ(readFile(game() / "update.txt"), content); // same file, whatever the case
    EXPECT_FALSE(fs::exists(game() / "Update.TXT"));
}

// The list is checked as it arrives in the temporary folder; what is renamed over it there
// afterwards never reaches the game folder.
TEST_F(DownloadUpdateFileTest, TheGameFolderGetsTheCheckedFileNotWhatLaterHoldsItsName) {
    m_server.script("/gm50//Update.TXT", {{200, content}});
    // Puts the wrong content under the temporary file's name when the display is told the download
    // is complete, between the arrival of the bytes and their move to the game folder.
    NameSwappingDisplay display(kDownloadedText, tempFolder() + "Update.TXT.tmp", wrong);
    PatchSession s(m_server.host(), display, ".", tempFolder());
    DownloadRequest list;
    list.name = "Update.TXT";
    list.digest = referenceMd5(content);
    list.size = static_cast<std::int32_t>(content.size()); // the line that lets the swap in
    ASSERT_FALSE(Fails(s.view, DownloadUpdateFile(s, list)));
    // Without this the test would also pass if the swap had never taken place.
    EXPECT_TRUE(display.swappedAFile());
    EXPECT_EQ(readFile(game() / "Update.TXT"), content);
    // The file swapped in must be gone from the temporary folder as well.
    EXPECT_TRUE(fs::is_empty(tempFolder()));
}

} // namespace

// The Patcher on a line where round trips cost: downloads run ahead of the entry being
// applied over kept-alive connections, large files continue where a broken run stopped, and
// the temporary folder is left clean. Run as the launcher runs it, against real nginx or the
// fault-injecting server.
#include "common/HttpGet.h"
#include "patcher/PatchSession.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadRequest.h"
#include "platform/Gbk.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The texts of the log's lines, in order.
std::vector<std::string> LogLines(const std::string& log) {
    static const std::regex line("<font[^>]*>(?:<b>)?(.*?)(?:</b>)?</font><br>");
    std::vector<std::string> lines;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        lines.push_back((*it)[1]);
    return lines;
}

// The lines one entry that downloads its file writes.
std::vector<std::string> DownloadingEntry(const std::string& name) {
    return {"正在更新文件" + name + "……",   "<li>服务器连接中……",
            "<li>正在打开待写入文件……",     "<li>正在下载文件……",
            "<li>下载完毕，正在更新文件……", "解压缩更新文件中……"};
}

// Files of this suite's runs in the temporary folder (Qt may keep a folder of its own there).
std::vector<std::string> LeftInTemp(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("orben-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

struct AccessLine {
    std::string connection, status, request, range, bytes;
};

std::vector<AccessLine> AccessLog(const NginxServer& nginx) {
    static const std::regex pattern(R"re((\d+) (\d+) "([^"]*)" "([^"]*)" (\d+))re");
    std::vector<AccessLine> lines;
    std::istringstream text(nginx.accessLog());
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (std::regex_match(line, m, pattern))
            lines.push_back({m[1], m[2], m[3], m[4], m[5]});
    }
    return lines;
}

using ParallelUpdateTest = PatcherRunTest;

// Later entries are fetched while earlier ones are applied, yet every action happens in list
// order and the log reads exactly as one download after the other: a replaceto deletes the
// old files before a later entry creates one of that pattern again, and an append extends
// the file that a create just before it put in place.
TEST_F(ParallelUpdateTest, DownloadsAheadKeepTheListOrderAndTheLog) {
    writeFile(game() / "Old_1.bin", "an old file");
    writeFile(game() / "Base.txt", "an older base"); // a present file: its append is fetched ahead
    PatchServerTree tree(www());
    std::string list;
    // The list's digest comes to memory, the list itself to a file.
    std::vector<std::string> expected{"计算更新文件。",
                                      "<li>服务器连接中……",
                                      "<li>正在下载文件……",
                                      "<li>下载完毕，正在更新文件……",
                                      "<li>服务器连接中……",
                                      "<li>正在打开待写入文件……",
                                      "<li>正在下载文件……",
                                      "<li>下载完毕，正在更新文件……",
                                      "服务器未提供增量更新列表（the server answered with status "
                                      "404），下载完整文件。"};
    auto add = [&](const std::string& action, const std::string& name, const std::string& content,
                   const std::string& oldName = {}) {
        tree.addPacked("data", name, content);
        list += ListBlock(action, Fields(name, "data", content, oldName));
        const std::vector<std::string> lines = DownloadingEntry(name);
        expected.insert(expected.end(), lines.begin(), lines.end());
    };
    for (int i = 0; i < 12; ++i)
        add("create", "File_" + std::to_string(i) + ".bin", wordyText(3000 + i * 500, i));
    fs::create_directories(game() / "data");
    fs::rename(game() / "Old_1.bin", game() / "data" / "Old_1.bin");
    fs::rename(game() / "Base.txt", game() / "data" / "Base.txt");
    add("replaceto", "New.bin", "the new file", "Old_*.bin");
    add("create", "Old_2.bin", "made again after the replaceto");
    add("create", "Base.txt", "start");
    add("append", "Full.txt", "+line", "Base.txt");
    for (int i = 12; i < 24; ++i)
        add("create", "File_" + std::to_string(i) + ".bin", wordyText(3000 + i * 500, i));
    tree.publishList(list);
    expected.push_back("更新完毕，准备启动游戏。");

    NginxServer nginx(www());
    const ChildResult result = run(nginx.host());
    ASSERT_EQ(result.exitCode, 100) << result.standardError;

    EXPECT_FALSE(fs::exists(game() / "data" / "Old_1.bin"));
    EXPECT_EQ(readFile(game() / "data" / "New.bin"), "the new file");
    EXPECT_EQ(readFile(game() / "data" / "Old_2.bin"), "made again after the replaceto");
    EXPECT_FALSE(fs::exists(game() / "data" / "Base.txt"));
    EXPECT_EQ(readFile(game() / "data" / "Full.txt"), "start+line");
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(readFile(game() / "data" / ("File_" + std::to_string(i) + ".bin")),
                  wordyText(3000 + i * 500, i));
    std::vector<std::string> lines = LogLines(ReadPatchLog(game()));
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin()); // the log's title
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(LeftInTemp(privateTemp()).empty());

    // Every file was asked for once, over a handful of kept-alive connections.
    const std::vector<AccessLine> requests = AccessLog(nginx);
    std::set<std::string> connections;
    for (const AccessLine& line : requests)
        connections.insert(line.connection);
    EXPECT_EQ(requests.size(), 3u + 28u); // digest, list, index of deltas, the files
    // The two requests sent as the program starts, the worker's, and the downloads ahead.
    EXPECT_LE(connections.size(), 3u + kDownloadsAhead);
}

// A server that silently drops every third kept-alive connection costs a new connection,
// never a failed update.
TEST_F(ParallelUpdateTest, ConnectionsTheServerDropsAreReplaced) {
    FaultyHttpServer server;
    server.keepConnectionsAlive(3);
    std::string list;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "File_" + std::to_string(i) + ".bin";
        const std::string content = wordyText(2000 + i, i);
        server.script("/gm50//" + name + ".bz2", {{200, ZipArchive(content, false)}});
        list += ListBlock("create", Fields(name, "", content));
    }
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});

    const ChildResult result = run(server.host());
    ASSERT_EQ(result.exitCode, 100) << result.standardError;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(game() / ("File_" + std::to_string(i) + ".bin")),
                  wordyText(2000 + i, i));
    EXPECT_GT(server.connectionCount(), 3);
    EXPECT_TRUE(LeftInTemp(privateTemp()).empty());
}

// A download that stalls ends the update as a network error within the stall limit, whether
// it was started ahead or in line, and leaves nothing behind.
TEST_F(ParallelUpdateTest, AStalledDownloadEndsTheUpdateCleanly) {
    ScopedEnvironment stall(kStallLimitVariable, "1");
    FaultyHttpServer server;
    std::string list;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "File_" + std::to_string(i) + ".bin";
        const std::string content = wordyText(30000, i);
        FaultyHttpServer::Response answer{200, ZipArchive(content, true)};
        // Silent from the start: bytes before a stall keep curl's average up for seconds.
        if (i == 2)
            answer.stallAfter = 0;
        server.script("/gm50//" + name + ".bz2", {answer});
        list += ListBlock("create", Fields(name, "", content));
    }
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});

    const ChildResult result = run(server.host());
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_NE(result.standardError.find("错误: 网络错误。"), std::string::npos);
    EXPECT_TRUE(fs::exists(game() / "File_1.bin"));
    EXPECT_FALSE(fs::exists(game() / "File_2.bin"));
    EXPECT_FALSE(fs::exists(game() / "File_3.bin"));
    EXPECT_TRUE(LeftInTemp(privateTemp()).empty());
}

// The first entry's file is missing on the server while the eight downloads ahead of it are
// stalled: the update ends as soon as that failure is shown, not when the stalled transfers
// reach their stall limit (30 s, not shortened here). The bound below is far from both.
TEST_F(ParallelUpdateTest, AFailedUpdateDoesNotWaitForStalledDownloadsAhead) {
    FaultyHttpServer server;
    std::string list = ListBlock("create", Fields("Missing.bin", "", "never served"));
    for (int i = 0; i < 8; ++i) {
        const std::string name = "File_" + std::to_string(i) + ".bin";
        const std::string content = wordyText(30000, i);
        FaultyHttpServer::Response silent{200, ZipArchive(content, true)};
        silent.stallAfter = 0;
        server.script("/gm50//" + name + ".bz2", {silent});
        list += ListBlock("create", Fields(name, "", content));
    }
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});

    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = run(server.host());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_NE(result.standardError.find("错误: 服务器上无法找到目标文件"), std::string::npos)
        << result.standardError;
    EXPECT_LT(took, std::chrono::seconds(kStallLimitSeconds / 3));
    EXPECT_TRUE(LeftInTemp(privateTemp()).empty());
}

// A large file whose download broke off is continued by the next run with a Range request
// for the missing bytes, unless the server cannot continue it or the entry changed.
TEST_F(ParallelUpdateTest, ALargeDownloadContinuesAfterABrokenRun) {
    const std::string first = randomBytes(kResumableBytes + 300000, 21);
    const std::string second = randomBytes(kResumableBytes + 200000, 22);
    const std::string firstPacked = ZipArchive(first, true);
    struct Case {
        const char* what;
        bool entryChanges;
        bool serverIgnoresRange;
    } cases[] = {
        {"continued", false, false},
        {"entry changed", true, false},
        {"range ignored", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(game() / "Big.bin");
        const std::string firstList = ListBlock("create", Fields("Big.bin", "", first));
        {
            FaultyHttpServer breaking;
            breaking.script("/gm50//update_md5.dat", {{200, referenceMd5(firstList)}});
            breaking.script("/gm50//Update.TXT", {{200, firstList}});
            breaking.script("/gm50//Big.bin.bz2", {{200, firstPacked, true}});
            EXPECT_EQ(run(breaking.host()).exitCode, 101);
        }
        const std::vector<std::string> kept = LeftInTemp(privateTemp());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_NE(kept[0].find(referenceMd5(first)), std::string::npos) << kept[0];
        const std::uint64_t keptBytes = fs::file_size(privateTemp() / kept[0]);
        EXPECT_EQ(keptBytes, firstPacked.size() / 2);

        const std::string& content = c.entryChanges ? second : first;
        if (c.serverIgnoresRange) {
            FaultyHttpServer whole;
            const std::string list = ListBlock("create", Fields("Big.bin", "", content));
            whole.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
            whole.script("/gm50//Update.TXT", {{200, list}});
            whole.script("/gm50//Big.bin.bz2", {{200, ZipArchive(content, true)}});
            EXPECT_EQ(run(whole.host()).exitCode, 100);
            EXPECT_EQ(whole.rangeHeaders("/gm50//Big.bin.bz2"),
                      std::vector<std::string>{"bytes=" + std::to_string(keptBytes) + "-"});
        } else {
            fs::remove_all(www());
            PatchServerTree tree(www());
            tree.addPacked("", "Big.bin", content, true);
            tree.publishList(ListBlock("create", Fields("Big.bin", "", content)));
            if (!c.entryChanges)
                writeFile(www() / "gm50" / "Big.bin.bz2", firstPacked);
            NginxServer nginx(www());
            EXPECT_EQ(run(nginx.host()).exitCode, 100);
            const std::vector<AccessLine> requests = AccessLog(nginx);
            ASSERT_FALSE(requests.empty());
            const AccessLine& big = requests.back();
            EXPECT_EQ(big.request, "GET /gm50//Big.bin.bz2 HTTP/1.1");
            if (c.entryChanges) {
                EXPECT_EQ(big.range, "-"); // nginx's word for no header
                EXPECT_EQ(big.status, "200");
            } else {
                EXPECT_EQ(big.range, "bytes=" + std::to_string(keptBytes) + "-");
                EXPECT_EQ(big.status, "206");
                EXPECT_EQ(big.bytes, std::to_string(firstPacked.size() - keptBytes));
            }
        }
        EXPECT_EQ(readFile(game() / "Big.bin"), content);
        EXPECT_TRUE(LeftInTemp(privateTemp()).empty());
    }
}

// The same large file listed in two folders, its first packed copy wrong on the server:
// each entry has a part of its own, so the download ahead of the second and the first
// entry's repeated downloads never write into one file.
TEST_F(ParallelUpdateTest, ALargeFileListedInTwoFoldersEndsRight) {
    const std::string big = randomBytes(kResumableBytes + 4096, 41);
    const std::string packed = ZipArchive(big, true);
    // A whole archive of other bytes: whoever fetches it first finds a wrong digest and
    // fetches again, whether that is a download ahead or the worker's own.
    const std::string damaged = ZipArchive(randomBytes(big.size(), 42), true);
    FaultyHttpServer server;
    const std::string list = ListBlock("create", Fields("Big.bin", "one", big)) +
                             ListBlock("create", Fields("Big.bin", "two", big));
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});
    server.script("/gm50/one/Big.bin.bz2", {{200, damaged}, {200, packed}});
    server.script("/gm50/two/Big.bin.bz2", {{200, packed}});
    EXPECT_EQ(run(server.host()).exitCode, 100);
    EXPECT_EQ(readFile(game() / "one/Big.bin"), big);
    EXPECT_EQ(readFile(game() / "two/Big.bin"), big);
    EXPECT_TRUE(LeftInTemp(privateTemp()).empty());
}

// An install cut off by a crash or SIGTERM leaves its hidden new file beside the game file;
// the next run removes it, and nothing else that only looks alike.
TEST_F(ParallelUpdateTest, AnInstallCutOffLeavesNothingAfterTheNextRun) {
    PatchServerTree tree(www());
    tree.addPacked("data", "Map.bin", "the map");
    tree.publishList(ListBlock("create", Fields("Map.bin", "data", "the map")));
    writeFile(game() / "data/.Map.bin.new-Ab12Cd", std::string(100000, 'x'));
    writeFile(game() / "data/.Other.bin.new-Ab12Cd", "not a file of the list");
    writeFile(game() / "data/.Map.bin.new-toolong", "not one of ours");
    NginxServer nginx(www());
    EXPECT_EQ(run(nginx.host()).exitCode, 100);
    EXPECT_EQ(readFile(game() / "data/Map.bin"), "the map");
    EXPECT_FALSE(fs::exists(game() / "data/.Map.bin.new-Ab12Cd"));
    EXPECT_TRUE(fs::exists(game() / "data/.Other.bin.new-Ab12Cd"));
    EXPECT_TRUE(fs::exists(game() / "data/.Map.bin.new-toolong"));
}

// The player quits while a large file and several small ones are being fetched: the small
// files' downloads and unpacked copies go, the large file's part stays for the next run.
TEST_F(ParallelUpdateTest, QuittingLeavesOnlyTheResumablePart) {
    FaultyHttpServer server;
    const std::string big = randomBytes(kResumableBytes + 1000, 31);
    FaultyHttpServer::Response stalling{200, ZipArchive(big, true)};
    stalling.stallAfter = 300000;
    server.script("/gm50//Big.bin.bz2", {stalling});
    std::string list = ListBlock("create", Fields("Big.bin", "", big));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "File_" + std::to_string(i) + ".bin";
        server.script("/gm50//" + name + ".bz2", {{200, ZipArchive(wordyText(5000, i), false)}});
        list += ListBlock("create", Fields(name, "", wordyText(5000, i)));
    }
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});

    ChildOptions options;
    options.workingFolder = game();
    options.setVariables = {{"TMPDIR", temp().string() + "/"},
                            {"XDG_CACHE_HOME", temp().string()},
                            {"ORBEN_AUTO_ANSWER", "yes"},
                            {"QT_QPA_PLATFORM", "offscreen"}};
    const ChildResult result = runChild({QUIT_DRIVER_BINARY, server.host()}, options);
    EXPECT_EQ(result.exitCode, 255) << result.standardError; // -1: the player quit
    const std::vector<std::string> left = LeftInTemp(privateTemp());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find("Big.bin." + referenceMd5(big)), std::string::npos) << left[0];
}

} // namespace

// A list that is not UTF-8 comes from an older server and is GBK: the files on disk get UTF-8
// names, and each request carries the list's own bytes, so a server whose files are named in
// GBK still finds them. A UTF-8 list keeps working the same way.
TEST(UpdateListEncoding, AGbkListIsFetchedWithItsOwnBytes) {
    for (const bool gbk : {true, false}) {
        SCOPED_TRACE(gbk ? "GBK list" : "UTF-8 list");
        TempDir root;
        for (const char* folder : {"www", "game", "temp"})
            fs::create_directories(root / folder);
        MakeProductFolder(root / "game");
        const std::string folder = "数据";
        const std::string name = "地图_一.bin";
        const std::string content = wordyText(4000, 3);
        auto encode = [gbk](const std::string& text) { return gbk ? utf8ToGbk(text) : text; };
        PatchServerTree tree(root / "www");
        tree.addPacked(encode(folder), encode(name), content);
        tree.publishList(ListBlock("create", Fields(encode(name), encode(folder), content)) +
                         ListBlock("replaceto", Fields("New.bin", "", "new", encode("旧_*.bin"))));
        tree.addPacked("", "New.bin", "new");
        writeFile(root / "game" / "旧_1.bin", "old");

        NginxServer nginx(root / "www");
        const ChildResult result = RunPatcher(root / "game", {nginx.host(), "80"}, root / "temp");
        ASSERT_EQ(result.exitCode, 100) << result.standardError;
        EXPECT_EQ(readFile(root / "game" / folder / name), content);
        EXPECT_FALSE(fs::exists(root / "game" / "旧_1.bin"));
        EXPECT_EQ(readFile(root / "game" / "New.bin"), "new");
        EXPECT_NE(ReadPatchLog(root / "game").find("正在更新文件" + name + "……"),
                  std::string::npos);
    }
}

// Two games patched at once never share a temporary file, and a run removes only its own.
TEST(PatchSessionTemporaryFiles, BelongToOneGameFolder) {
    TempDir root;
    for (const char* folder : {"gameA", "gameB", "temp"})
        fs::create_directories(root / folder);
    RecordingDisplay display;
    PatchSession a("host", display, (root / "gameA").string());
    PatchSession b("host", display, (root / "gameB").string());
    const std::string temp = (root / "temp").string() + "/";
    a.useTemporaryFolder(temp);
    b.useTemporaryFolder(temp);
    EXPECT_NE(a.tempPath("x.bin", ".tmp"), b.tempPath("x.bin", ".tmp"));
    const std::string longName(255, 'n');
    EXPECT_LE(fs::path(a.tempPath(longName, ".tmp.bz2")).filename().string().size(), 255u);

    const std::vector<std::string> files{a.tempPath("x.bin", ".tmp.bz2"),
                                         a.tempPath("big.bin", ".0123-9.part"),
                                         b.tempPath("x.bin", ".tmp"), temp + "unrelated.tmp"};
    for (const std::string& file : files)
        writeFile(file, "x");
    a.removeTemporaryFiles(true);
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));
    a.removeTemporaryFiles(false);
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_TRUE(fs::exists(files[2]));
    EXPECT_TRUE(fs::exists(files[3]));
}

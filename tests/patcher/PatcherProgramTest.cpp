// The Patcher program run as the launcher runs it: a child process in the game folder, with
// a real nginx (or the fault-injecting server) as its patch server.
#include "common/DeltaIndex.h"
#include "common/HttpGet.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The lines of answered message boxes ("caption: text") among whatever else the program
// wrote to standard error.
std::string Boxes(const std::string& errors) {
    std::string boxes;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t stop = errors.find('\n', start);
        // A last line without a line end runs to the final character: with "ab", a line end and
        // "cd", the second pass starts at 3, sets stop to 4, takes "cd" and ends the loop with
        // start at 5.
        if (stop == std::string::npos)
            stop = errors.size() - 1;
        // The line end is kept, so the expected texts in the tests carry one. Of a box with
        // several lines just the first can match the caption.
        const std::string line = errors.substr(start, stop - start + 1);
        if (line.rfind("错误: ", 0) == 0 || line.rfind("提示: ", 0) == 0)
            boxes += line;
        start = stop + 1;
    }
    return boxes;
}

// Files the downloads leave in the temporary folder (Qt may keep a folder of its own there).
int TemporaryFiles(const fs::path& folder) {
    int count = 0;
    std::error_code error; // no folder: nothing was left
    // With an error code the iterator of a missing folder equals the end iterator instead of
    // throwing, so the count stays 0.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        count += entry.path().filename().string().find(".tmp") != std::string::npos;
    return count;
}

using PatcherProgramTest = PatcherRunTest;

// Takes three actions through a whole run against nginx: create for a nested and a top-level file,
// replaceto with a wildcard that matches two old files, and append, which turns Pack_1.pak into
// Pack_2.pak. The second run starts from that result.
TEST_F(PatcherProgramTest, BringsAFreshFolderUpToDateAndASecondRunFetchesNothing) {
    const std::string deep = "deflated content " + std::string(20000, 'd');
    const std::string flat = "stored content";
    const std::string map = "map version 3";
    const std::string piece = " and the appended piece";
    PatchServerTree tree(www());
    tree.addPacked("data/maps/v5", "Deep.bin", deep);
    tree.addPacked("", "Flat.txt", flat, true);
    tree.addPacked("data", "Map_v3.dat", map);
    tree.addPacked("bin", "Pack_2.pak", piece);
    tree.publishList("; Glimmora 5.0 patch list\r\n" +
                     ListBlock("create", Fields("Deep.bin", "data/maps/v5", deep)) +
                     ListBlock("create", Fields("Flat.txt", "", flat)) +
                     ListBlock("replaceto", Fields("Map_v3.dat", "data", map, "Map_v*.dat")) +
                     ListBlock("append", Fields("Pack_2.pak", "bin", piece, "Pack_1.pak")));
    fs::create_directories(game() / "data");
    writeFile(game() / "data/Map_v1.dat", "old map");
    writeFile(game() / "data/Map_v2.dat", "older map");
    writeFile(game() / "bin/Pack_1.pak", "the pack");

    NginxServer nginx(www());
    const ChildResult first = run(nginx.host());
    // An exit code of 100 means a finished update and 101 a failed one, here and in the tests
    // below. The assertion stops at a failure, since the file checks would tell nothing more.
    ASSERT_EQ(first.exitCode, 100) << first.standardError << ReadPatchLog(game());
    EXPECT_EQ(readFile(game() / "data/maps/v5/Deep.bin"), deep);
    EXPECT_EQ(readFile(game() / "Flat.txt"), flat);
    EXPECT_EQ(readFile(game() / "data/Map_v3.dat"), map);
    EXPECT_FALSE(fs::exists(game() / "data/Map_v1.dat"));
    EXPECT_FALSE(fs::exists(game() / "data/Map_v2.dat"));
    EXPECT_EQ(readFile(game() / "bin/Pack_2.pak"), "the pack" + piece);
    EXPECT_FALSE(fs::exists(game() / "bin/Pack_1.pak"));
    EXPECT_EQ(TemporaryFiles(privateTemp()), 0);
    EXPECT_EQ(Boxes(first.standardError), "");
    const std::string firstLog = ReadPatchLog(game());
    EXPECT_EQ(firstLog.rfind("<html><head><title>Log 记录文件：</title></head><body>\n", 0), 0u);
    EXPECT_NE(firstLog.find("更新完毕，准备启动游戏。"), std::string::npos);

    const ChildResult second = run(nginx.host());
    ASSERT_EQ(second.exitCode, 100) << second.standardError;
    const std::string secondLog = ReadPatchLog(game());
    // A count of 1 also shows that the second run began a new log, as the first run's connections
    // would otherwise be counted too.
    EXPECT_EQ(CountOf(secondLog, "<li>服务器连接中……"), 1); // only the digest file
    EXPECT_NE(secondLog.find("经检查更新列表完好。"), std::string::npos);
    EXPECT_EQ(CountOf(secondLog, "无需更新。"), 3);
    EXPECT_EQ(CountOf(secondLog, "不需要更新。"), 1);
}

// The digest in an append entry is that of the piece, not of the joined file, so it cannot tell
// that the piece is already in. As old and new name mean the same file, apart from case, the entry
// finds its old file again in the second run, and "start" grows by "+line" twice.
TEST_F(PatcherProgramTest, AnAppendToTheSameNameRepeatsAtEveryRun) {
    PatchServerTree tree(www());
    tree.addPacked("", "Notes.txt", "+line");
    tree.publishList(ListBlock("append", Fields("Notes.txt", "", "+line", "notes.TXT")));
    writeFile(game() / "Notes.txt", "start");

    NginxServer nginx(www());
    EXPECT_EQ(run(nginx.host()).exitCode, 100);
    EXPECT_EQ(run(nginx.host()).exitCode, 100);
    EXPECT_EQ(readFile(game() / "Notes.txt"), "start+line+line");
}

TEST_F(PatcherProgramTest, DigestFaultsFromTheServer) {
    const std::string good = "the right bytes";
    // Retry.bin comes first, so it is installed before Never.bin ends the run, and it stays
    // installed.
    const std::string list = ListBlock("create", Fields("Retry.bin", "", good)) +
                             ListBlock("create", Fields("Never.bin", "", "never right"));
    FaultyHttpServer server;
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});
    const std::string bad = ZipArchive("wrong bytes", false);
    // Three wrong answers and then the right one: the fourth request, or third retry, is the last
    // that is made for a file.
    server.script("/gm50//Retry.bin.bz2",
                  {{200, bad}, {200, bad}, {200, bad}, {200, ZipArchive(good, false)}});
    server.script("/gm50//Never.bin.bz2", {{200, bad}});

    const ChildResult result = run(server.host());
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_EQ(readFile(game() / "Retry.bin"), good);
    EXPECT_FALSE(fs::exists(game() / "Never.bin"));
    EXPECT_EQ(server.requestCount("/gm50//Retry.bin.bz2"), 4);
    EXPECT_EQ(server.requestCount("/gm50//Never.bin.bz2"), 4);
    EXPECT_EQ(Boxes(result.standardError), "错误: 无法下载更新文件，重试3次失败。\n");
    const std::string log = ReadPatchLog(game());
    // Seven wrong archives were received, 3 for Retry.bin and 4 for Never.bin, which is the number
    // of these log lines; the retries alone would make 6.
    EXPECT_EQ(CountOf(log, "次重新下载"), 7) << log;
    EXPECT_NE(log.find("更新无法继续，程序退出。"), std::string::npos);
}

// The digest of the list and the index of deltas are asked for as the program starts, before
// its window is up; each answer stands for the one request the update would have made, a
// failure included, which is reported as the update's own.
TEST_F(PatcherProgramTest, TheRequestsSentAtTheStartStandForTheUpdatesOwn) {
    const std::string list = ListBlock("create", Fields("File.bin", "", "the file"));
    FaultyHttpServer server;
    // The first answer is a failure and the second would do, so a run that quietly asked again
    // would succeed and show a count of 2.
    server.script("/gm50//update_md5.dat", {{503, "busy"}, {200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});
    server.script("/gm50//File.bin.bz2", {{200, ZipArchive("the file", false)}});

    const ChildResult failed = run(server.host());
    EXPECT_EQ(failed.exitCode, 101);
    EXPECT_EQ(server.requestCount("/gm50//update_md5.dat"), 1);
    EXPECT_NE(ReadPatchLog(game()).find("<li>目标服务器报400以上错误：503！"), std::string::npos)
        << ReadPatchLog(game());

    const ChildResult result = run(server.host());
    EXPECT_EQ(result.exitCode, 100) << result.standardError;
    EXPECT_EQ(readFile(game() / "File.bin"), "the file");
    EXPECT_EQ(server.requestCount("/gm50//update_md5.dat"), 2);
    // Two runs, one request for the index in each. It is not scripted here, so the second run also
    // shows that an update finishes without an index.
    EXPECT_EQ(server.requestCount("/gm50//deltas.txt"), 2);
}

// A delta the index offers for a file of the player's is fetched while the new list is on
// its way, and the entry that wants it takes that very delta: it crosses the line once, and
// the packed file never.
TEST_F(PatcherProgramTest, ADeltaFetchedBeforeTheListIsTakenByItsEntry) {
    const std::string oldContent = randomBytes(256 * 1024, 7);
    std::string newContent = oldContent;
    // Nine bytes replace nine, so both contents are 262144 bytes long, and oldContent.size() below
    // is equally the size of the new file.
    newContent.replace(1000, 9, "a new bit");
    const std::string delta = zstdPatch(m_root.path(), oldContent, newContent);
    writeFile(game() / "data" / "a.bin", oldContent);
    // The kept list names the file, so it is digested while the server is asked.
    writeFile(game() / "Update.TXT", ListBlock("create", Fields("a.bin", "data", oldContent)));
    const std::string list = ListBlock("create", Fields("a.bin", "data", newContent));
    // A delta is addressed by the digest of the file it starts from, so the client can ask for the
    // one that fits what it has.
    const std::string deltaPath = "/gm50/data/a.bin." + referenceMd5(oldContent) + ".zst";
    FaultyHttpServer server;
    server.keepConnectionsAlive();
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});
    server.script(
        "/gm50//deltas.txt",
        {{200, deltaIndexText({{"data/a.bin", referenceMd5(newContent), referenceMd5(oldContent),
                                oldContent.size(), delta.size()}})}});
    server.script(deltaPath, {{200, delta}});

    const ChildResult result = run(server.host());
    EXPECT_EQ(result.exitCode, 100) << result.standardError;
    // EXPECT_TRUE on the comparison keeps 256 KiB of random bytes out of a failure message.
    EXPECT_TRUE(readFile(game() / "data" / "a.bin") == newContent);
    EXPECT_EQ(server.requestCount(deltaPath), 1);
    EXPECT_EQ(server.requestCount("/gm50/data/a.bin.bz2"), 0);
    EXPECT_EQ(TemporaryFiles(privateTemp()), 0);
}

TEST_F(PatcherProgramTest, ServerFailuresEndWith101) {
    {
        PatchServerTree tree(www());
        // The list names a file that was not added to the tree, so nginx answers 404.
        tree.publishList(ListBlock("create", Fields("Missing.bin", "", "absent")));
        NginxServer nginx(www());
        const ChildResult result = run(nginx.host());
        EXPECT_EQ(result.exitCode, 101);
        EXPECT_EQ(Boxes(result.standardError), "错误: 服务器上无法找到目标文件\n");
        EXPECT_NE(ReadPatchLog(game()).find("<li>目标服务器报400以上错误：404！"),
                  std::string::npos);
    }
    // The port is free, so nothing answers, and the failed digest request brings two boxes: one
    // for the connection and one for the update check.
    const ChildResult result = run("127.0.0.1:" + std::to_string(freeLoopbackPort()));
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_EQ(Boxes(result.standardError), "错误: 无法连接到服务器。\n错误: 更新检查失败！\n");
}

TEST_F(PatcherProgramTest, AnEntryLeavingTheGameFolderTouchesNothingOutside) {
    writeFile(m_root / "victim.bin", "keep me");
    PatchServerTree tree(www());
    tree.addPacked("", "victim.bin", "overwritten");
    tree.publishList(ListBlock("create", Fields("victim.bin", "..", "overwritten")));
    NginxServer nginx(www());
    const ChildResult result = run(nginx.host());
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_EQ(Boxes(result.standardError),
              "错误: 更新列表中的文件位置超出了游戏目录，程序退出。\n");
    // The path .. would lead to this file beside the game folder; comparing its content catches an
    // overwrite as well as a removal.
    EXPECT_EQ(readFile(m_root / "victim.bin"), "keep me");
    EXPECT_TRUE(fs::exists(m_root / "www"));
}

TEST_F(PatcherProgramTest, CommandLineAndProductChecks) {
    // Runs refused for their arguments or their product must leave this log alone; it is compared
    // after both groups.
    writeFile(game() / "Update_Log.htm", "earlier run");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"127.0.0.1"}, {"", "80"}}) {
        const ChildResult result = RunPatcher(game(), args, m_root / "temp");
        EXPECT_EQ(result.exitCode, 101);
        EXPECT_EQ(Boxes(result.standardError), "错误: 使用方法错误！\n");
    }
    EXPECT_EQ(readFile(game() / "Update_Log.htm"), "earlier run");

    const std::string versionError =
        "5.0更新程序：版本错误: 您使用的《Glimmora》产品不是5.0版本的。\n如果您还在使用4.x或更早的"
        "旧版本Glimmora，\n请下载离线升级包升级到5.0后再使用本程序。\n";
    fs::remove(game() / "bin/Anime_Lux_001.bin");
    // The third argument does not count as wrong usage: the run gets as far as the product check.
    ChildResult result = RunPatcher(game(), {"127.0.0.1", "80", "extra"}, m_root / "temp");
    EXPECT_EQ(result.exitCode, 101);
    // Boxes would not return this text, since its first line starts with another caption, so the
    // whole error output is searched.
    EXPECT_NE(result.standardError.find(versionError), std::string::npos) << result.standardError;

    // A file of the first kind is back, in other case and with another number, and now the second
    // kind is missing, so the two runs cover one absence each.
    writeFile(game() / "bin/anime_lux_002.BIN", "data");
    fs::remove(game() / "bin/AnimeInfo_Lux_001.bin");
    result = RunPatcher(game(), {"127.0.0.1", "80"}, m_root / "temp");
    EXPECT_EQ(result.exitCode, 101);
    EXPECT_NE(result.standardError.find(versionError), std::string::npos) << result.standardError;
    EXPECT_EQ(readFile(game() / "Update_Log.htm"), "earlier run");
}

} // namespace

// The temporary folder is often a tmpfs while the game lies on a disk: each game file must
// still change in one step. The game folder here sits on a small file system that fills up
// during the run, so the last install fails at its final write.
TEST_F(PatcherProgramTest, InstallsAreAtomicWhateverFileSystemTheTemporaryFolderIsOn) {
    const fs::path otherSystem = "/dev/shm";
    struct stat shm {
    }, here{};
    // On a single device a plain rename would do, and the test would prove nothing about installs
    // that have to copy.
    if (::stat(otherSystem.c_str(), &shm) != 0 || ::stat(m_root.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm for the temporary folder";
    // Must be set before temp is made, so that TempDir lands on the other file system; m_root was
    // made earlier and stays where it is.
    ScopedEnvironment tmpdir("TMPDIR", otherSystem.string());
    TempDir temp;

    // On the 1 MiB disk the old files take 600000 of 1048576 bytes, leaving 448576. A copy beside
    // the target needs 300000 before the old 200000 are released, so the space free at each
    // install is 448576, 348576 and 248576 at best, and the third copy does not fit.
    constexpr std::size_t kOldSize = 200000;
    constexpr std::size_t kNewSize = 300000;
    const std::vector<std::string> names = {"Data_1.bin", "Data_2.bin", "Data_3.bin"};
    PatchServerTree tree(www());
    std::string list;
    std::vector<std::string> fresh;
    for (std::size_t i = 0; i < names.size(); ++i) {
        fresh.push_back(randomBytes(kNewSize, static_cast<unsigned>(i + 10)));
        tree.addPacked("bin", names[i], fresh.back());
        list += ListBlock("create", Fields(names[i], "bin", fresh.back()));
    }
    tree.publishList(list);
    NginxServer nginx(www());

    // A roomy game folder: everything arrives through copies beside the targets.
    {
        const ChildResult result = RunPatcher(game(), {nginx.host(), "80"}, temp.path());
        ASSERT_EQ(result.exitCode, 100) << result.standardError << ReadPatchLog(game());
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(readFile(game() / "bin" / names[i]), fresh[i]) << names[i];
        EXPECT_EQ(TemporaryFiles(temp / kPrivateFolderName), 0);
    }

    // A game folder of 1 MiB holding three old files: the third new file no longer fits.
    const fs::path small = m_root / "small";
    // Mounted before anything is written below it, since files put there earlier would be hidden
    // by the mount.
    SmallFileSystem disk(small, 1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    MakeProductFolder(small);
    std::vector<std::string> old;
    for (std::size_t i = 0; i < names.size(); ++i) {
        old.push_back(randomBytes(kOldSize, static_cast<unsigned>(i + 20)));
        writeFile(small / "bin" / names[i], old.back());
    }
    const ChildResult result = RunPatcher(small, {nginx.host(), "80"}, temp.path());
    EXPECT_EQ(result.exitCode, 101) << result.standardError;
    const std::string log = ReadPatchLog(small);
    EXPECT_NE(log.find("无法拷贝文件，更新失败。"), std::string::npos) << log;
    EXPECT_NE(Boxes(result.standardError).find("更新所需文件无法访问，程序退出。"),
              std::string::npos);
    int replaced = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string now = readFile(small / "bin" / names[i]);
        // Old and new differ in length, and a partly written file equals neither.
        EXPECT_TRUE(now == old[i] || now == fresh[i]) << names[i] << " is torn";
        replaced += now == fresh[i];
    }
    // By the sums above two files are replaced, but the file system's own needs may end the run
    // after one; three would mean that the disk never filled.
    EXPECT_GE(replaced, 1);
    EXPECT_LT(replaced, 3);
    // A working copy left by the failed install would show up here as a name beginning with a dot.
    for (const fs::directory_entry& entry : fs::directory_iterator(small / "bin"))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left " << entry.path();
    EXPECT_EQ(TemporaryFiles(temp / kPrivateFolderName), 0);
}

// An archive whose entry claims to be shorter than the data it holds.
std::string LyingArchive(const std::string& content, std::uint32_t claimedSize) {
    std::string bytes = ZipArchive(content, false);
    // Writes the value low byte first, as ZIP headers store numbers: 1000 is 0x3E8 and becomes E8
    // 03 00 00.
    auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put32(22, claimedSize); // the local header's uncompressed size
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    // The central directory repeats the size at offset 24 of its header. Both places get the same
    // value, or the contradiction between them could be what gets the archive refused, rather than
    // its length.
    put32(central + 24, claimedSize);
    return bytes;
}

// A server that stalls, never ends or lies: each run ends with 101 and its failure's box,
// soon (the stall limit is shortened for the test), and leaves nothing behind.
TEST_F(PatcherProgramTest, AHostileServerNeverHangsOrFillsTheDisk) {
    // RunPatcher does not set this variable itself; the child takes it from the environment of the
    // test.
    ScopedEnvironment stall(kStallLimitVariable, "1");
    const std::string good = "good content " + std::string(5000, 'g');
    const std::string goodList = ListBlock("create", Fields("Good.bin", "", good));
    // The refused entry stands before Good.bin, so the run ends before that file is reached, and
    // the shared check that Good.bin is missing holds here too.
    const std::string refusedList =
        ListBlock("create", Fields("<svg/onload=alert(1)>", "", "x")) + goodList;
    // The digest file is made from list, while listResponse is what the server sends for it, so
    // the two can disagree. The boxes must match in full; logLine has to occur somewhere in the
    // log.
    struct Case {
        const char* name;
        std::string list;
        FaultyHttpServer::Response listResponse;
        FaultyHttpServer::Response packedResponse;
        std::string boxes;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"list stalls",
         goodList,
         {200, goodList, false, 10},
         {200, ZipArchive(good, false)},
         "错误: 网络错误。\n错误: 更新列表获取失败！\n",
         "<li>网络错误：28"},
        {"list never ends",
         goodList,
         {200, "create\r\n", false, FaultyHttpServer::kNoStall, true},
         {200, ZipArchive(good, false)},
         "错误: 下载的文件过大。\n错误: 更新列表获取失败！\n",
         "<li>下载的文件过大"},
        {"packed file stalls",
         goodList,
         {200, goodList},
         {200, ZipArchive(good, false), false, 100},
         "错误: 网络错误。\n",
         "更新无法继续，程序退出。"},
        {"archive longer than it claims",
         goodList,
         {200, goodList},
         {200, LyingArchive(good, 1000)},
         "错误: 解压缩更新文件失败。\n",
         "<li>解压缩更新文件失败。"},
        {"markup in a refused name",
         refusedList,
         {200, refusedList},
         {200, ZipArchive(good, false)},
         "错误: 更新列表中的文件位置超出了游戏目录，程序退出。\n",
         "&lt;svg/onload=alert(1)&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases share goodList, so a list kept from one would match the next one's digest
        // and not be fetched. The old log goes too, so that its lines cannot satisfy the next
        // check.
        fs::remove(game() / "Update.TXT");
        fs::remove(game() / "Update_Log.htm");
        FaultyHttpServer server;
        server.script("/gm50//update_md5.dat", {{200, referenceMd5(c.list)}});
        server.script("/gm50//Update.TXT", {c.listResponse});
        server.script("/gm50//Good.bin.bz2", {c.packedResponse});

        const ChildResult result = run(server.host());
        EXPECT_EQ(result.exitCode, 101);
        EXPECT_EQ(Boxes(result.standardError), c.boxes);
        const std::string log = ReadPatchLog(game());
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(log.find("<svg"), std::string::npos);
        EXPECT_FALSE(fs::exists(game() / "Good.bin"));
        EXPECT_EQ(TemporaryFiles(privateTemp()), 0);
        // Just the endless list has a body that differs from the text behind its digest; the cases
        // whose list arrives whole may keep it.
        if (c.listResponse.body != c.list) {
            EXPECT_FALSE(fs::exists(game() / "Update.TXT")) << "an unchecked list stays out";
        }
    }
}

TEST_F(PatcherProgramTest, AStandInTemporaryFolderEndsWithTheRun) {
    // The cache folder cannot be used (a file stands where it would be made), so each run
    // works in a stand-in folder in TMPDIR: gone after a whole update, a failed one and one
    // ended by SIGTERM half-way through a download.
    writeFile(m_root / "cache", "not a folder");
    // Built by hand because RunPatcher would point the cache at a usable folder.
    ChildOptions options;
    options.workingFolder = game();
    options.setVariables = {{"TMPDIR", temp().string() + "/"},
                            {"XDG_CACHE_HOME", (m_root / "cache").string()},
                            {"ORBEN_AUTO_ANSWER", "ok"},
                            {"QT_QPA_PLATFORM", "offscreen"}};
    const auto standIns = [this] {
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(temp()))
            count += entry.path().filename().string().starts_with("orben-launcher-");
        return count;
    };
    const std::string good = "good content " + std::string(5000, 'g');
    const std::string list = ListBlock("create", Fields("Good.bin", "", good));
    const auto serve = [&](FaultyHttpServer& server, std::size_t stallAfter) {
        server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
        server.script("/gm50//Update.TXT", {{200, list}});
        server.script("/gm50//Good.bin.bz2", {{200, ZipArchive(good, false), false, stallAfter}});
    };
    {
        FaultyHttpServer stalling;
        serve(stalling, 100);
        // ChildProgram leaves the Patcher running beside the test, whereas runChild below waits
        // for its end.
        ChildProgram patcher({PATCHER_BINARY, stalling.host(), "80"}, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (stalling.requestCount("/gm50//Good.bin.bz2") == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(standIns(), 1) << "the download runs in a stand-in";
        // 128 plus the signal number is the shell's convention for an end by signal: SIGTERM is
        // 15, so 143.
        EXPECT_EQ(patcher.stop(SIGTERM).exitCode, 128 + SIGTERM);
        EXPECT_EQ(standIns(), 0) << "after SIGTERM";
    }
    {
        FaultyHttpServer server;
        serve(server, FaultyHttpServer::kNoStall);
        EXPECT_EQ(runChild({PATCHER_BINARY, server.host(), "80"}, options).exitCode, 100);
        EXPECT_EQ(readFile(game() / "Good.bin"), good);
        EXPECT_EQ(standIns(), 0) << "after a whole update";
    }
    const ChildResult failed = runChild(
        {PATCHER_BINARY, "127.0.0.1:" + std::to_string(freeLoopbackPort()), "80"}, options);
    EXPECT_EQ(failed.exitCode, 101);
    EXPECT_EQ(standIns(), 0) << "after a failure";
}

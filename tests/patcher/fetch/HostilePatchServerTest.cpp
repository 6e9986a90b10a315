// A patch server, or another user of the machine, working against the player: bodies far
// beyond what the list promises, downloads ahead that would outgrow their budget, and files
// planted where the Patcher keeps its temporary files. The Patcher's memory, disk and
// updates stay the player's.
#include "patcher/PatchSession.h"
#include "patcher/fetch/DownloadAhead.h"
#include "tests/patcher/PatchTestSupport.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using HostilePatchServer = PatcherRunTest;

// The downloads ahead create and remove their files while this counts: a file that went
// between the listing and its size held nothing.
std::uint64_t bytesIn(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code gone;
        const std::uintmax_t size = entry.file_size(gone);
        if (!gone && entry.is_regular_file(gone))
            total += size;
    }
    return total;
}

} // namespace

// A 5-byte entry answered with a body without end: the download stops at the listed size plus
// what a ZIP may add, and the update fails as a download that was too large.
TEST_F(HostilePatchServer, ABodyFarBeyondItsListedSizeIsCutOff) {
    FaultyHttpServer server;
    const std::string list = ListBlock("create", Fields("Small.bin", "", "12345"));
    server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    server.script("/gm50//Update.TXT", {{200, list}});
    FaultyHttpServer::Response endless;
    endless.body = randomBytes(64 * 1024, 5);
    endless.endless = true;
    server.script("/gm50//Small.bin.bz2", {endless});

    const ChildResult result = RunPatcher(game(), {server.host(), "80"}, temp());
    EXPECT_EQ(result.exitCode, 101) << result.standardError;
    EXPECT_NE(ReadPatchLog(game()).find("下载的文件过大"), std::string::npos);
    EXPECT_FALSE(fs::exists(game() / "Small.bin"));
    EXPECT_EQ(bytesIn(privateTemp()), 0u);
}

// Entries listed without a size (size:0) hold no place in the budget of downloads ahead by
// their listing; what arrives counts instead, and downloads beyond the budget wait for room
// (which only the worker, taking the earlier ones, would free here) or are given up.
TEST_F(HostilePatchServer, DownloadsAheadCountTheBytesThatArrive) {
    constexpr std::uint64_t kBudget = 1024 * 1024;
    constexpr int kEntries = 8;
    FaultyHttpServer server;
    for (int i = 0; i < kEntries; ++i)
        server.script("/gm50//F" + std::to_string(i) + ".bin.bz2",
                      {{200, ZipArchive(randomBytes(400 * 1024, static_cast<unsigned>(i)), true)}});
    fs::create_directories(privateTemp());
    RecordingDisplay display;
    PatchSession session(server.host(), display, game().string());
    session.useTemporaryFolder(privateTemp().string() + "/");
    {
        DownloadAhead ahead(session, kEntries, kBudget);
        for (int i = 0; i < kEntries; ++i)
            ahead.enqueue(
                i, "http://" + server.host() + "/gm50//F" + std::to_string(i) + ".bin.bz2", "", 0);
        // Every download has started, and they have settled once what they hold stops
        // changing: the later ones wait for room.
        std::uint64_t held = 0;
        for (int wait = 0, still = 0; wait < 300 && still < 10; ++wait) {
            int requested = 0;
            for (int i = 0; i < kEntries; ++i)
                requested += server.requestCount("/gm50//F" + std::to_string(i) + ".bin.bz2");
            const std::uint64_t now = bytesIn(privateTemp());
            still = requested == kEntries && now == held ? still + 1 : 0;
            held = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_LE(bytesIn(privateTemp()), kBudget);
        EXPECT_GT(bytesIn(privateTemp()), 0u);
    }
    EXPECT_EQ(bytesIn(privateTemp()), 0u);
}

// Entries listed without a size whose packages are small and unpack large (zeros): what
// they unpack counts in the budget while it is written, not once it is there, so the
// downloads ahead never hold more on disk than the budget at any moment.
TEST_F(HostilePatchServer, FilesThatUnpackLargeStayWithinTheBudgetWhileTheyUnpack) {
    constexpr std::uint64_t kBudget = 6 * 1024 * 1024;
    constexpr int kEntries = 8;
    const std::string package = ZipArchive(std::string(4 * 1024 * 1024, '\0'), false);
    FaultyHttpServer server;
    auto address = [&](int i) { return "/gm50//Z" + std::to_string(i) + ".bin.bz2"; };
    for (int i = 0; i < kEntries; ++i)
        server.script(address(i), {{200, package}});
    fs::create_directories(privateTemp());
    RecordingDisplay display;
    PatchSession session(server.host(), display, game().string());
    session.useTemporaryFolder(privateTemp().string() + "/");
    std::uint64_t peak = 0;
    {
        DownloadAhead ahead(session, kEntries, kBudget);
        ahead.watchHeldBytes([&](std::uint64_t) { peak = std::max(peak, bytesIn(privateTemp())); });
        for (int i = 0; i < kEntries; ++i)
            ahead.enqueue(i, "http://" + server.host() + address(i), "", 0);
        // The first download must have begun, or the worker would rather fetch it in line.
        for (int wait = 0; wait < 300 && server.requestCount(address(0)) == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The worker takes them in turn; what it takes is its own and leaves the budget.
        for (int i = 0; i < kEntries; ++i) {
            if (std::optional<DownloadAhead::Fetched> fetched =
                    ahead.take(i, AheadRequest::packedFile()))
                fs::remove(fetched->file);
        }
    }
    // Which entries finish ahead and which the budget turns back to the worker depends on
    // timing; that some were written ahead does not.
    EXPECT_GT(peak, 0u);
    // A piece of a download may land before it is counted: at most one per connection.
    EXPECT_LE(peak, kBudget + kEntries * 64 * 1024);
    EXPECT_EQ(bytesIn(privateTemp()), 0u);
}

// Under a budget that holds only two of eight files at once, downloads ahead wait for room
// instead of giving up one after another: the worker's next entry is never given up for later
// ones, and what is held stays within the budget (plus the piece each may be writing).
TEST_F(HostilePatchServer, DownloadsAheadWaitForRoomAndTheNextEntryIsKept) {
    constexpr std::uint64_t kBudget = 1024 * 1024;
    constexpr int kEntries = 8;
    FaultyHttpServer server;
    auto address = [&](int i) { return "/gm50//W" + std::to_string(i) + ".bin.bz2"; };
    for (int i = 0; i < kEntries; ++i)
        server.script(address(i),
                      {{200, ZipArchive(randomBytes(400 * 1024, static_cast<unsigned>(i)), true)}});
    fs::create_directories(privateTemp());
    RecordingDisplay display;
    PatchSession session(server.host(), display, game().string());
    session.useTemporaryFolder(privateTemp().string() + "/");
    std::uint64_t peak = 0;
    int taken = 0;
    for (int round = 0; round < 3; ++round) {
        const int asked = server.requestCount(address(0));
        DownloadAhead ahead(session, kEntries, kBudget);
        ahead.watchHeldBytes([&](std::uint64_t) { peak = std::max(peak, bytesIn(privateTemp())); });
        for (int i = 0; i < kEntries; ++i)
            ahead.enqueue(i, "http://" + server.host() + address(i), "", 0);
        for (int wait = 0; wait < 300 && server.requestCount(address(0)) == asked; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < kEntries; ++i) {
            std::optional<DownloadAhead::Fetched> fetched =
                ahead.take(i, AheadRequest::packedFile());
            if (i == 0) {
                EXPECT_TRUE(fetched.has_value()) << "round " << round;
            }
            if (fetched) {
                ++taken;
                EXPECT_EQ(fs::file_size(fetched->file), 400u * 1024);
                fs::remove(fetched->file);
            }
        }
    }
    EXPECT_GE(taken, 3);
    EXPECT_LE(peak, kBudget + kEntries * 1024);
    EXPECT_EQ(bytesIn(privateTemp()), 0u);
}

// Another user who can write where the player's temporary folder would be (a shared cache
// folder) plants it, with a part for the player's download and a link, before the player's
// first update. The Patcher does not use a folder it does not own: the update succeeds and
// nothing of the player's download reaches the planted files.
TEST_F(HostilePatchServer, AFolderPlantedByAnotherUserIsNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user (nobody)";
    const fs::path shared = m_root / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    // Others may pass through the test's folder, not change it.
    fs::permissions(m_root.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string content = randomBytes(9 * 1024 * 1024, 7); // resumable: a .part
    const std::string planted = (shared / kPrivateFolderName).string();
    const ChildResult plant = runChild(
        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
         "umask 0; mkdir -m 0777 '" + planted + "' && cd '" + planted +
             "' && printf planted > trap.part && chmod 0666 trap.part && "
             "ln -s /etc/passwd link.tmp"});
    ASSERT_EQ(plant.exitCode, 0) << plant.standardError;

    PatchServerTree tree(www());
    tree.addPacked("", "Big.bin", content, true);
    tree.publishList(ListBlock("create", Fields("Big.bin", "", content)));
    NginxServer nginx(www());
    const ChildResult result = RunPatcher(game(), {nginx.host(), "80"}, shared);
    EXPECT_EQ(result.exitCode, 100) << result.standardError;
    EXPECT_EQ(readFile(game() / "Big.bin"), content);
    EXPECT_EQ(readFile(shared / kPrivateFolderName / "trap.part"), "planted");
    EXPECT_NE(ReadPatchLog(game()).find("belongs to another user"), std::string::npos);
}

// The update run with deltas on offer, against a server that can misbehave: the delta is
// shown as the bytes it really costs, and every way a delta or its index can be wrong ends
// with the packed file fetched instead and the right game file.

#include "patcher/PatchWorker.h"

#include "common/DeltaIndex.h"
#include "patcher/fetch/DownloadAhead.h"
#include "tests/patcher/GameFolderFixture.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using Response = FaultyHttpServer::Response;

class DeltaWorker : public GameFolderFixture {
protected:
    void SetUp() override {
        GameFolderFixture::SetUp();
        m_old = randomBytes(200000, 1);
        m_new = m_old;
        m_new.insert(5000, randomBytes(500, 2));
        m_delta = zstdPatch(m_root.path(), m_old, m_new);
        const std::string list = ListBlock("create", Fields("a.bin", "", m_new));
        m_server.script("/gm50//Update.TXT", {{200, list}});
        m_server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
        m_server.script("/gm50//a.bin.bz2", {{200, ZipArchive(m_new, false)}});
        m_server.script(deltaPath(), {{200, m_delta}});
        offer(indexOffering(m_delta.size()));
    }

    std::string indexOffering(std::uint64_t deltaSize) const {
        return deltaIndexText(
            {{"a.bin", referenceMd5(m_new), referenceMd5(m_old), m_old.size(), deltaSize}});
    }
    void offer(const std::string& index) { m_server.script("/gm50//deltas.txt", {{200, index}}); }
    std::string deltaPath() const { return "/gm50//a.bin." + referenceMd5(m_old) + ".zst"; }

    // One run on the old file: whether the packed file was fetched, and the file after it.
    bool runFetchingPackedFile() {
        writeFile(game() / "a.bin", m_old);
        const int packedBefore = m_server.requestCount("/gm50//a.bin.bz2");
        PatchSession session(m_server.host(), m_display);
        session.tempFolder = tempFolder();
        EXPECT_EQ(PatchWorker(session), patchExitDone);
        EXPECT_TRUE(readFile(game() / "a.bin") == m_new);
        return m_server.requestCount("/gm50//a.bin.bz2") > packedBefore;
    }

    FaultyHttpServer m_server;
    std::string m_old, m_new, m_delta;
};

TEST_F(DeltaWorker, TakesTheDeltaAndShowsTheBytesItCosts) {
    EXPECT_FALSE(runFetchingPackedFile());
    EXPECT_EQ(m_server.requestCount(deltaPath()), 1);
    const std::string size = std::to_string(m_delta.size());
    EXPECT_TRUE(m_display.saw("line:正在下载文件a.bin： " + size + " / " + size + ", 100%"));
    EXPECT_NE(log().find("使用增量更新"), std::string::npos) << log();
}

TEST_F(DeltaWorker, AnIndexThatCannotBeTrustedOffersNothing) {
    const std::string good = indexOffering(m_delta.size());
    std::string upperCase = good;
    upperCase.replace(upperCase.find(referenceMd5(m_new)), 32, "ABCDEF0123456789ABCDEF0123456789");
    const struct {
        const char* what;
        std::string index;
    } cases[] = {
        {"a name outside the game folder", good + "../b.bin " + good.substr(good.find(' ') + 1)},
        {"a digest in capitals", upperCase},
        {"cut off", good.substr(0, good.size() - 1)},
        {"not an index", "<html>the web server's own page</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer(c.index);
        EXPECT_TRUE(runFetchingPackedFile());
        EXPECT_NE(log().find("增量更新列表无效"), std::string::npos) << log();
    }
    EXPECT_EQ(m_server.requestCount(deltaPath()), 0);
}

TEST_F(DeltaWorker, ADeltaThatFailsFallsBackToThePackedFile) {
    const struct {
        const char* what;
        std::uint64_t offeredSize;
        Response response;
    } cases[] = {
        {"missing", m_delta.size(), {404, "not here"}},
        {"broken off", m_delta.size(), {200, m_delta, true}},
        {"longer than offered", m_delta.size() - 10, {200, m_delta}},
        {"damaged", m_delta.size(), {200, std::string(m_delta.size(), 'x')}},
    };
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        offer(indexOffering(c.offeredSize));
        m_server.script(deltaPath(), {c.response});
        EXPECT_TRUE(runFetchingPackedFile());
        EXPECT_EQ(CountOf(log(), "增量更新失败"), ++failures) << log();
    }
}

TEST_F(DeltaWorker, ADeltaLargerThanThePackedFileCouldBeIsNeverAsked) {
    offer(indexOffering(1000000)); // the packed file may be 620000 bytes at most
    EXPECT_TRUE(runFetchingPackedFile());
    EXPECT_EQ(m_server.requestCount(deltaPath()), 0);
}

// Deltas are rebuilt ahead, beside the file they start from; what came of it holds only for
// that file as it was read. A file rewritten since, even with the same bytes, is rebuilt
// again by the worker, and a file the rebuild is not taken for leaves nothing behind.
TEST_F(DeltaWorker, ARebuildAheadHoldsOnlyForTheFileItWasMadeFrom) {
    const std::filesystem::path file = game() / "a.bin";
    PatchSession session(m_server.host(), m_display, game().string());
    session.useTemporaryFolder(tempFolder());
    const std::string url = "http://" + m_server.host() + deltaPath();
    auto rebuildAhead = [&](const std::string& newDigest) {
        writeFile(file, m_old);
        DownloadAhead ahead(session);
        DownloadAhead::Basis basis{file.string(), "", newDigest, m_new.size()};
        const int asked = m_server.requestCount(deltaPath());
        const DeltaOffer delta{"a.bin", newDigest, referenceMd5(m_old), m_old.size(),
                               m_delta.size()};
        ahead.enqueueDelta(0, delta, url, "", basis);
        // Taken once under way: one not started yet the worker would fetch itself.
        for (int wait = 0; wait < 500 && m_server.requestCount(deltaPath()) == asked; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::optional<DownloadAhead::Fetched> fetched = ahead.take(0, AheadRequest::deltaOf(delta));
        EXPECT_TRUE(fetched.has_value());
        return fetched ? std::move(*fetched) : DownloadAhead::Fetched{};
    };

    DownloadAhead::Fetched good = rebuildAhead(referenceMd5(m_new));
    ASSERT_TRUE(good.rebuilt);
    EXPECT_TRUE(good.rebuildHoldsFor(file.string()));
    EXPECT_EQ(readFile(good.rebuilt->temporaryPath()), m_new);
    writeFile(file, m_old);
    EXPECT_FALSE(good.rebuildHoldsFor(file.string()));
    good.rebuilt.reset();

    const DownloadAhead::Fetched wrong = rebuildAhead(std::string(32, '0'));
    EXPECT_FALSE(wrong.rebuilt);
    EXPECT_NE(wrong.rebuildError.find("digest"), std::string::npos) << wrong.rebuildError;
    EXPECT_TRUE(wrong.rebuildHoldsFor(file.string()));

    // Only the game file itself is left in the game folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(game()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.bin"), 1);
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& name) { return name.starts_with(".a.bin"); }),
              0);
}

// A large delta that breaks off in a run that then fails is continued by the next run, which
// asks only for the rest.
TEST_F(DeltaWorker, ALargeDeltaThatBrokeOffIsContinuedByTheNextRun) {
    m_new = m_old + randomBytes(9 * 1024 * 1024, 3);
    m_delta = zstdPatch(m_root.path(), m_old, m_new);
    ASSERT_GE(m_delta.size(), 8u * 1024 * 1024); // large enough to be kept across runs
    const std::string list = ListBlock("create", Fields("a.bin", "", m_new));
    m_server.script("/gm50//Update.TXT", {{200, list}});
    m_server.script("/gm50//update_md5.dat", {{200, referenceMd5(list)}});
    m_server.script("/gm50//a.bin.bz2", {{404, "gone"}});
    m_server.script(deltaPath(), {{200, m_delta, true}});
    offer(indexOffering(m_delta.size()));
    writeFile(game() / "a.bin", m_old);
    {
        PatchSession session(m_server.host(), m_display);
        session.tempFolder = tempFolder();
        EXPECT_EQ(PatchWorker(session), patchExitFailed);
    }
    int parts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tempFolder()))
        parts += entry.path().string().ends_with(".delta.part");
    EXPECT_EQ(parts, 1);

    const std::filesystem::path www = m_root / "www";
    writeFile(www / "gm50/Update.TXT", list);
    writeFile(www / "gm50/update_md5.dat", referenceMd5(list));
    writeFile(www / "gm50/deltas.txt", indexOffering(m_delta.size()));
    writeFile(www / ("gm50/a.bin." + referenceMd5(m_old) + ".zst"), m_delta);
    NginxServer nginx(www);
    PatchSession session(nginx.host(), m_display);
    session.tempFolder = tempFolder();
    EXPECT_EQ(PatchWorker(session), patchExitDone);
    EXPECT_TRUE(readFile(game() / "a.bin") == m_new);
    const std::string access = nginx.accessLog();
    const std::size_t delta = access.find(".zst HTTP/1.1\" \"bytes=");
    ASSERT_NE(delta, std::string::npos) << access;
    const std::string line = access.substr(delta, access.find('\n', delta) - delta);
    EXPECT_LT(std::stoull(line.substr(line.rfind(' ') + 1)), m_delta.size()) << line;
}

} // namespace

// Deltas fetched before the new list arrives: only for a player's file the index's delta
// starts from, by size and by a digest already known; taken once, by the delta's identity;
// failures are told as such; nothing is left behind.

#include "patcher/delta/EarlyDeltas.h"

#include "patcher/PatchSession.h"
#include "patcher/check/DigestPrefetcher.h"
#include "patcher/check/QuickCheck.h"
#include "tests/patcher/GameFolderFixture.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

class EarlyDeltasTest : public GameFolderFixture {
protected:
    DeltaOffer offer(const std::string& name, const std::string& oldContent,
                     std::uint64_t deltaSize) const {
        return {"data/" + name, std::string(32, 'a'), referenceMd5(oldContent), oldContent.size(),
                deltaSize};
    }
    // The player's file, digested ahead as the run does while the server is asked.
    void playerHas(const std::string& name, const std::string& content) {
        const fs::path file = game() / "data" / name;
        writeFile(file, content);
        m_digests.enqueue(file.string());
        for (int wait = 0; wait < 500 && !m_digests.digestIfReady(file.string()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int asked(const std::string& name, const std::string& oldContent) {
        return m_server.requestCount("/gm50/data/" + name + "." + referenceMd5(oldContent) +
                                     ".zst");
    }

    FaultyHttpServer m_server;
    DigestPrefetcher m_digests;
};

TEST_F(EarlyDeltasTest, FetchesOnlyWhatThePlayersFilesTakeAndLeavesNothing) {
    const std::string base = randomBytes(4000, 1), changed = randomBytes(4000, 2),
                      missing = randomBytes(4000, 3), broken = randomBytes(4000, 4);
    playerHas("Taken.bin", base);
    playerHas("Changed.bin", changed);
    playerHas("Broken.bin", broken);
    playerHas("Large.bin", base);
    m_server.script("/gm50/data/Taken.bin." + referenceMd5(base) + ".zst", {{200, "delta"}});
    m_server.script("/gm50/data/Broken.bin." + referenceMd5(broken) + ".zst", {{404, "not here"}});

    PatchSession session(m_server.host(), m_display, game().string());
    session.useTemporaryFolder(tempFolder());
    const QuickCheck noRecord(game().string(), true);
    // The whole index is refused for the name outside the game folder.
    EXPECT_TRUE(chooseEarlyDeltas(session,
                                  {offer("Taken.bin", base, 5), offer("Changed.bin", base, 5),
                                   offer("Missing.bin", missing, 5), offer("Broken.bin", broken, 5),
                                   offer("../Outside.bin", base, 5)},
                                  noRecord)
                    .empty());
    DownloadAheadSources sources;
    sources.digestSoon = [this](const std::string& path) {
        return m_digests.digestIfReady(path, kEarlyDigestPatience);
    };
    DownloadAhead early(session, kDownloadsAhead, kAheadBytes, sources);
    early.fetchEarly(
        chooseEarlyDeltas(session,
                          {offer("Taken.bin", base, 5), offer("Changed.bin", base, 5),
                           offer("Missing.bin", missing, 5), offer("Broken.bin", broken, 5),
                           offer("Large.bin", base, 4000)},
                          noRecord));
    // Taken once under way: one not started yet the taker would fetch itself.
    for (int wait = 0;
         wait < 500 && (asked("Taken.bin", base) == 0 || asked("Broken.bin", broken) == 0); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    using Outcome = DownloadAhead::EarlyOutcome;
    DownloadAhead::Fetched fetched;
    EXPECT_EQ(early.takeEarly(offer("Taken.bin", base, 5), fetched), Outcome::Arrived);
    EXPECT_EQ(readFile(fetched.file), "delta");
    EXPECT_EQ(fetched.digest, referenceMd5("delta"));
    fs::remove(fetched.file);
    EXPECT_EQ(early.takeEarly(offer("Taken.bin", base, 5), fetched), Outcome::NotAsked);
    EXPECT_EQ(early.takeEarly(offer("Broken.bin", broken, 5), fetched), Outcome::Failed);
    // Another digest, no such file, a delta larger than half the file: never asked for.
    EXPECT_EQ(early.takeEarly(offer("Changed.bin", base, 5), fetched), Outcome::NotAsked);
    EXPECT_EQ(early.takeEarly(offer("Missing.bin", missing, 5), fetched), Outcome::NotAsked);
    EXPECT_EQ(early.takeEarly(offer("Large.bin", base, 4000), fetched), Outcome::NotAsked);
    EXPECT_EQ(asked("Changed.bin", base), 0);
    EXPECT_EQ(asked("Large.bin", base), 0);
    EXPECT_EQ(asked("Taken.bin", base), 1);
    for (const auto& entry : fs::directory_iterator(tempFolder()))
        ADD_FAILURE() << "left in the temporary folder: " << entry.path();
}

} // namespace

// Two editions of a game published with deltas, served by nginx, and the real Patcher on the
// older edition: it ends with the newer one, pulling only a small share of what the whole
// packed files cost, and falls back to those files wherever a delta cannot serve.

#include "platform/Gbk.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace fs = std::filesystem;

#ifdef PATCHER_PROGRAM
namespace {

// Publishes a newer edition of a small made-up game with deltas from an older one, lets nginx
// serve the result and runs the real Patcher on a copy of the older edition. The tests then
// compare the patched folder with the newer edition and read nginx's access log to see which files
// were fetched and how many bytes they took. A test publishes first, then calls serve(), then
// patchOldEdition(), which needs the running server. Between these steps it may damage, remove or
// alter published files to force the fallback to whole packed files. All of it is built only where
// PATCHER_PROGRAM is defined.
constexpr int kPatchDone = 100;
constexpr std::size_t kMiB = 1024 * 1024;

using Edition = std::map<std::string, std::string>; // relative name -> content

// What a patch day looks like: small rewrites here and there, an insertion that shifts all
// that follows, a new file, and files left as they were.
struct Editions {
    Edition old;
    Edition current;
};

// The numbers given to randomBytes are fixed seeds, different for each piece, so inserted and
// rewritten parts do not repeat what is already there.
Editions makeEditions() {
    Editions e;
    e.old["bin/Anime_Lux_01.bin"] = "animation";
    e.old["bin/AnimeInfo_Lux_01.bin"] = "animation info";
    e.old["data/Rewritten.dat"] = randomBytes(2 * kMiB, 1);
    e.old["Shifted.bin"] = randomBytes(2 * kMiB, 2);
    e.old["data/Same.dat"] = randomBytes(kMiB / 2, 3);
    e.current = e.old;
    std::string& rewritten = e.current["data/Rewritten.dat"];
    // Seven places, at 1000, 301000 and so on up to 1801000, get 200 new bytes each. That is 1400
    // bytes of 2 MiB, and the file keeps its size.
    for (std::size_t at = 1000; at < rewritten.size(); at += 300000)
        rewritten.replace(at, 200, randomBytes(200, static_cast<unsigned>(at)));
    // Everything after offset 700000 moves by 3000 bytes, so comparing the editions at equal
    // offsets would find almost nothing in common from there on.
    e.current["Shifted.bin"].insert(700000, randomBytes(3000, 4));
    e.current["data/Added.dat"] = randomBytes(64 * 1024, 5);
    return e;
}

// Removes nothing from the folder, which lets patchOldEdition lay a few changed files over a full
// edition.
void writeEdition(const fs::path& folder, const Edition& edition) {
    for (const auto& [name, content] : edition)
        writeFile(folder / name, content);
}

ChildResult publish(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PUBLISH_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command);
}

struct AccessLine {
    std::string request;
    std::uint64_t bytes = 0;
};

// The requests nginx answered since `from` (a length of its log), with the body bytes sent.
std::vector<AccessLine> requestsSince(const NginxServer& server, std::size_t from) {
    std::vector<AccessLine> lines;
    // `from` must be an earlier length of this same log; substr throws if it lies beyond the end.
    std::istringstream log(server.accessLog().substr(from));
    for (std::string line; std::getline(log, line);) {
        // The request is the text between the first two quotes and the byte count follows the last
        // space: a line ending in "GET /a HTTP/1.1" 200 512 gives the request GET /a HTTP/1.1 and
        // 512 bytes.
        const std::size_t open = line.find('"');
        const std::size_t close = line.find('"', open + 1);
        AccessLine parsed;
        parsed.request = line.substr(open + 1, close - open - 1);
        parsed.bytes = std::stoull(line.substr(line.rfind(' ') + 1));
        lines.push_back(parsed);
    }
    return lines;
}

std::uint64_t bytesSent(const std::vector<AccessLine>& lines) {
    std::uint64_t total = 0;
    for (const AccessLine& line : lines)
        total += line.bytes;
    return total;
}

bool requested(const std::vector<AccessLine>& lines, const std::string& what,
               const std::string& ending = {}) {
    for (const AccessLine& line : lines) {
        const std::size_t at = line.request.find(what);
        if (at != std::string::npos &&
            line.request.find(ending + " HTTP/", at + what.size()) != std::string::npos)
            return true;
    }
    return false;
}

// Continues behind each match, so matches never overlap. The needle must not be empty, or the
// search would stay in one place.
int countOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Everything lives under m_dir: the editions in old and new, the published files in www, the
// player's folder in game, and tmp for the Patcher's run.
class DeltaUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        writeEdition(m_dir / "old", m_editions.old);
        writeEdition(m_dir / "new", m_editions.current);
    }

    // `extra` goes behind the fixed arguments, as the signing options do. A failed publish ends
    // only this helper, not the calling test.
    void publishWithDeltas(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"patch", (m_dir / "new").string(), www().string(),
                                           "--delta-from", (m_dir / "old").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ChildResult published = publish(arguments);
        ASSERT_EQ(published.exitCode, 0) << published.standardError;
    }

    // The Patcher run on a fresh copy of the old edition; the requests it made.
    std::vector<AccessLine> patchOldEdition(const Edition& changes = {},
                                            const std::string& keyLine = {}) {
        // Clears what an earlier run in the same test left, its Update_Log.htm included, so log()
        // tells of the latest run only.
        fs::remove_all(game());
        writeEdition(game(), m_editions.old);
        writeEdition(game(), changes);
        std::string program = PATCHER_PROGRAM;
        if (!keyLine.empty()) { // the key lies beside the program, as installed
            fs::copy_file(PATCHER_PROGRAM, game() / "Patcher");
            writeFile(game() / "orben-update.pub", keyLine + "\n");
            program = (game() / "Patcher").string();
        }
        // Taken just before the run, so requests of earlier runs are not counted again.
        const std::size_t before = m_server->accessLog().size();
        const ChildResult run = runChild({program, m_server->host(), "80"},
                                         headlessProgramOptions(game(), m_dir / "tmp"));
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(run.exitCode, kPatchDone) << run.standardError << log();
        return requestsSince(*m_server, before);
    }

    void expectNewEdition() {
        // Compared inside EXPECT_TRUE so that a difference names the file instead of printing
        // megabytes of binary data.
        for (const auto& [name, content] : m_editions.current)
            EXPECT_TRUE(readFile(game() / name) == content) << name;
    }

    // The file is in GBK and the tests search for UTF-8 text, hence the conversion. Before the
    // Patcher has written a log the result is empty.
    std::string log() const {
        const fs::path file = game() / "Update_Log.htm";
        return fs::exists(file) ? gbkToUtf8(readFile(file)) : std::string();
    }

    // What the changed and new files cost packed: the bytes of a full update.
    std::uint64_t packedBytesOfChanges() const {
        std::uint64_t total = 0;
        for (const auto& [name, content] : m_editions.current) {
            const auto old = m_editions.old.find(name);
            // Added.dat has no older entry and the Rewritten and Shifted files differ from theirs,
            // so these three are summed; Same.dat and the two animation files are not. The test
            // for end() must come first, as `old` may be used only after it.
            if (old == m_editions.old.end() || old->second != content)
                total += fs::file_size(www() / "gm50" / (name + ".bz2"));
        }
        return total;
    }

    void serve() { m_server = std::make_unique<NginxServer>(www()); }
    fs::path www() const { return m_dir / "www"; }
    fs::path game() const { return m_dir / "game"; }

    // Declared before m_server and therefore destroyed after it, so the server object is gone
    // before its folder is.
    TempDir m_dir;
    Editions m_editions = makeEditions();
    std::unique_ptr<NginxServer> m_server;
};

TEST_F(DeltaUpdate, BringsTheOldEditionUpToDateForASmallShareOfTheBytes) {
    publishWithDeltas();
    serve();
    const std::vector<AccessLine> requests = patchOldEdition();
    expectNewEdition();
    // The two changed files came as deltas, the new one whole, the unchanged one not at all.
    EXPECT_TRUE(requested(requests, "/gm50/data/Rewritten.dat.", ".zst"));
    // Shifted.bin lies at the top of the edition, so its folder part is empty and two slashes meet
    // in the request.
    EXPECT_TRUE(requested(requests, "/gm50//Shifted.bin.", ".zst"));
    EXPECT_FALSE(requested(requests, "Rewritten.dat.bz2"));
    EXPECT_FALSE(requested(requests, "Shifted.bin.bz2"));
    EXPECT_FALSE(requested(requests, "Same.dat"));
    EXPECT_TRUE(requested(requests, "Added.dat.bz2"));
    const std::uint64_t full = packedBytesOfChanges();
    // The sum covers every request of the run, including the lists and the whole Added.dat, and
    // must still stay below a tenth of the packed files.
    EXPECT_LT(bytesSent(requests) * 10, full) << bytesSent(requests) << " of " << full;

    // Up to date now: a second run asks for no file at all.
    const std::size_t before = m_server->accessLog().size();
    // Runs the Patcher directly, because patchOldEdition would first put the old edition back.
    const ChildResult again = runChild({PATCHER_PROGRAM, m_server->host(), "80"},
                                       headlessProgramOptions(game(), m_dir / "tmp"));
    EXPECT_EQ(again.exitCode, kPatchDone);
    for (const AccessLine& line : requestsSince(*m_server, before))
        EXPECT_EQ(line.request.find(".bz2"), std::string::npos) << line.request;
}

TEST_F(DeltaUpdate, ADamagedOrMissingDeltaFallsBackToThePackedFile) {
    publishWithDeltas();
    const fs::path gm50 = www() / "gm50";
    for (const auto& entry : fs::recursive_directory_iterator(gm50)) {
        const std::string name = entry.path().filename().string();
        // A delta's name has a further part between the file name and .zst, so it is found by its
        // two ends.
        if (name.starts_with("Rewritten.dat.") && name.ends_with(".zst")) {
            std::string delta = readFile(entry.path());
            // XOR with a value other than zero changes each of these 16 bytes for certain, and the
            // delta keeps its length.
            for (std::size_t at = delta.size() / 2; at < delta.size() / 2 + 16; ++at)
                delta[at] = static_cast<char>(delta[at] ^ 0x5A);
            writeFile(entry.path(), delta);
        }
        // The index still lists this delta, so the Patcher asks for it and has to cope with its
        // absence.
        if (name.starts_with("Shifted.bin.") && name.ends_with(".zst"))
            fs::remove(entry.path());
    }
    serve();
    const std::vector<AccessLine> requests = patchOldEdition();
    expectNewEdition();
    EXPECT_TRUE(requested(requests, "Rewritten.dat.bz2"));
    EXPECT_TRUE(requested(requests, "Shifted.bin.bz2"));
    // One message for the damaged delta and one for the missing one.
    EXPECT_EQ(countOf(log(), "增量更新失败"), 2) << log();
}

TEST_F(DeltaUpdate, APlayersModifiedFileHasNoDeltaAndComesWhole) {
    publishWithDeltas();
    serve();
    // Seed 9 gives content that belongs to neither edition, so no published delta starts from it.
    const std::vector<AccessLine> requests =
        patchOldEdition({{"data/Rewritten.dat", randomBytes(2 * kMiB, 9)}});
    expectNewEdition();
    EXPECT_FALSE(requested(requests, "Rewritten.dat.", ".zst"));
    EXPECT_TRUE(requested(requests, "Rewritten.dat.bz2"));
    EXPECT_TRUE(requested(requests, "Shifted.bin.", ".zst")); // the others still take theirs
    // The modified file was passed over without trying a delta, which is not a failed update and
    // must not be logged as one.
    EXPECT_EQ(countOf(log(), "增量更新失败"), 0) << log();
}

TEST_F(DeltaUpdate, AServerWithoutDeltasServesWholeFilesAsBefore) {
    // Published without older editions: no index, and none left from an earlier edition.
    publishWithDeltas();
    const ChildResult plain = publish({"patch", (m_dir / "new").string(), www().string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
    // The first publish above wrote an index, so the plain one has to remove it; left behind, it
    // would still offer deltas.
    EXPECT_FALSE(fs::exists(www() / "gm50" / "deltas.txt"));
    serve();
    const std::vector<AccessLine> requests = patchOldEdition();
    expectNewEdition();
    // The Patcher still asks for the index and learns only from the answer that there is none.
    EXPECT_TRUE(requested(requests, "deltas.txt"));
    EXPECT_FALSE(requested(requests, ".zst"));
    EXPECT_NE(log().find("服务器未提供增量更新列表"), std::string::npos) << log();
}

TEST_F(DeltaUpdate, WithAKeyOnlyASignedIndexOffersDeltas) {
    const fs::path keyFile = m_dir / "signing.pem";
    const ChildResult made = publish({"keygen", keyFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    // Only the first line that keygen prints is kept; patchOldEdition adds the line end again when
    // it writes the key file.
    const std::string keyLine = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    publishWithDeltas({"--sign", keyFile.string(), "--game", "1"});
    serve();
    std::vector<AccessLine> requests = patchOldEdition({}, keyLine);
    expectNewEdition();
    EXPECT_TRUE(requested(requests, "deltas.txt.sig"));
    EXPECT_TRUE(requested(requests, "Shifted.bin.", ".zst"));
    EXPECT_FALSE(requested(requests, "Shifted.bin.bz2"));

    // An index changed after signing is refused: whole files, and still a good end.
    std::string index = readFile(www() / "gm50" / "deltas.txt");
    // Appends a second copy of the index's second line. For "h\nab\n" the line ends are at 1 and
    // 4, so three characters from 2 are taken, "ab\n". The added line is one the publisher wrote
    // itself, but the signature, left as it was, no longer fits the file.
    index += index.substr(index.find('\n') + 1,
                          index.find('\n', index.find('\n') + 1) - index.find('\n'));
    writeFile(www() / "gm50" / "deltas.txt", index);
    // Starts from the old edition again, so each file has to be fetched anew.
    requests = patchOldEdition({}, keyLine);
    expectNewEdition();
    EXPECT_FALSE(requested(requests, ".zst"));
    EXPECT_TRUE(requested(requests, "Shifted.bin.bz2"));
    EXPECT_NE(log().find("增量更新列表无效"), std::string::npos) << log();
}

} // namespace
#endif

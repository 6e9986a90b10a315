/*
 * Runs downloadToFile and downloadToSink against real servers on the loopback address and checks
 * the file on disk, the digest, the byte counts and the kind of failure. Good answers come from
 * one fixture server shared by the whole suite, while FaultyHttpServer plays scripted answers that
 * break, stall or never end. Callbacks passed with a download record its steps and progress, raise
 * a cancel flag, set a size limit or ask for a resume. Without resume a failed download must leave
 * no file; with it, the part that arrived stays and the next call goes on from there.
 */
#include "common/Download.h"

#include "common/HttpGet.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// The server is static and serves all tests of the suite, so no test may change its files.
// m_target belongs to one test object, so each test starts with an empty folder.
class Download : public ::testing::Test {
protected:
    // Tests below count on the 300000 bytes of package.pak: it has to be larger than the 100000
    // byte file limit and the 100000 byte kept part, and the access log check expects a rest of
    // exactly 200000.
    static void SetUpTestSuite() {
        s_root = std::make_unique<FixtureServer>();
        writeFile(*s_root / "package.pak", randomBytes(300000, 7));
        writeFile(*s_root / "with space" / "name.txt", "spaced");
    }
    static void TearDownTestSuite() { s_root.reset(); }

    static std::string url(const std::string& path) { return s_root->url(path); }

    static std::unique_ptr<FixtureServer> s_root;
    TempDir m_target;
};

std::unique_ptr<FixtureServer> Download::s_root;

TEST_F(Download, WritesTheBodyWithItsDigestAndReportsEachStep) {
    std::vector<std::string> steps;
    std::vector<std::uint64_t> progress;
    DownloadCallbacks callbacks;
    // Steps are noted as the numbers of the enum, so renumbering DownloadStep changes the expected
    // "0", "1", "2".
    callbacks.onStep = [&](DownloadStep step) { steps.push_back(std::to_string(int(step))); };
    callbacks.onProgress = [&](std::uint64_t received) { progress.push_back(received); };

    const fs::path file = m_target / "package.pak";
    const DownloadResult result = downloadToFile(url("/package.pak"), file, callbacks);
    ASSERT_TRUE(result.ok()) << result.detail;
    const std::string body = readFile(*s_root / "package.pak");
    EXPECT_EQ(readFile(file), body);
    EXPECT_EQ(result.digest, referenceMd5(body));
    EXPECT_EQ(result.received, body.size());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(steps, (std::vector<std::string>{"0", "1", "2"}));
    // front() and back() need at least one entry. Progress starts with a report of 0 before any
    // byte has come and ends at the full size; is_sorted lets a value repeat but not fall.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), body.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(Download, ASinkGetsThePiecesInOrder) {
    std::string collected;
    std::size_t largest = 0;
    const DownloadResult result =
        downloadToSink(url("/package.pak"), [&](const char* d, std::size_t n) {
            collected.append(d, n);
            largest = std::max(largest, n);
            return true;
        });
    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(collected, readFile(*s_root / "package.pak"));
    // No piece may pass 1023 bytes, so the 300000 byte body takes at least 294 calls of the sink.
    EXPECT_LE(largest, 1023u);
}

TEST_F(Download, ASpaceInTheUrlIsSentEncoded) {
    const DownloadResult result =
        downloadToFile(url("/with space/name.txt"), m_target / "name.txt");
    ASSERT_TRUE(result.ok()) << result.detail << " status " << result.status;
    EXPECT_EQ(readFile(m_target / "name.txt"), "spaced");
    // Only spaces are replaced: the bar in the same address goes through unchanged.
    EXPECT_EQ(encodeUrlSpaces("http://h/a b|c d"), "http://h/a%20b|c%20d");
}

// Each stage a download can fail at gives its own failure, and no partial file stays.
TEST_F(Download, EachStageFailsWithItsOwnValueAndLeavesNoFile) {
    FaultyHttpServer faulty;
    // The last value makes the server break off partway through the body, after a 200 status has
    // already been sent.
    faulty.script("/broken.pak", {{200, randomBytes(100000, 3), true}});
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    const fs::path file = m_target / "out.pak";

    struct Case {
        const char* what;
        std::string url;
        fs::path path;
        DownloadFailure expected;
    };
    // Each row gets past the stages before its own. The "open" row asks for a file the server does
    // have, but its target folder "absent" does not exist.
    const Case cases[] = {
        {"connect", closedPort + "/package.pak", file, DownloadFailure::NoConnection},
        {"status", url("/missing.pak"), file, DownloadFailure::HttpStatus},
        {"body", "http://" + faulty.host() + "/broken.pak", file, DownloadFailure::NetworkError},
        {"open", url("/package.pak"), m_target / "absent" / "out.pak", DownloadFailure::FileOpen},
    };
    for (const Case& c : cases) {
        const DownloadResult result = downloadToFile(c.url, c.path);
        EXPECT_EQ(result.failure, c.expected) << c.what << ": " << result.detail;
        EXPECT_FALSE(fs::exists(c.path)) << c.what;
        if (c.expected == DownloadFailure::HttpStatus) {
            EXPECT_EQ(result.status, 404);
        }
        // errorCode must be set where the connection or the transfer failed. A refused status is
        // told by the status field instead.
        if (c.expected == DownloadFailure::NetworkError ||
            c.expected == DownloadFailure::NoConnection) {
            EXPECT_NE(result.errorCode, 0) << c.what;
        }
    }

    DownloadResult full;
    {
        // The limit holds only inside this block, so it is gone before the checks. The file opens
        // normally and the write past 100000 bytes fails with EFBIG, which has to be told as
        // DiskWrite and not as FileOpen.
        FileSizeLimit limit(100000);
        full = downloadToFile(url("/package.pak"), file);
    }
    EXPECT_EQ(full.failure, DownloadFailure::DiskWrite) << full.detail;
    EXPECT_EQ(full.errorCode, EFBIG);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Download, ARaisedCancelFlagStopsTheTransfer) {
    std::atomic<bool> cancel{false};
    DownloadCallbacks callbacks;
    // Only the address is handed over, so the flag has to outlive the download. It is raised from
    // within the transfer, at the first progress report above 5000 bytes.
    callbacks.cancel = &cancel;
    callbacks.onProgress = [&](std::uint64_t received) {
        if (received > 5000)
            cancel = true;
    };
    const fs::path file = m_target / "package.pak";
    const DownloadResult result = downloadToFile(url("/package.pak"), file, callbacks);
    EXPECT_EQ(result.failure, DownloadFailure::Cancelled);
    EXPECT_LT(result.received, 300000u);
    EXPECT_FALSE(fs::exists(file));
}

// A name in a shared temporary folder may have been taken by someone else's link: the
// download replaces the link, and the file it pointed to stays as it was.
TEST_F(Download, APlantedLinkIsNotFollowed) {
    writeFile(m_target / "victim", "precious");
    fs::create_symlink(m_target / "victim", m_target / "package.pak");
    const DownloadResult result = downloadToFile(url("/package.pak"), m_target / "package.pak");
    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(readFile(m_target / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(m_target / "package.pak"));
    // fs::status follows links, so this speaks of the new file only because the line before has
    // ruled out a link. The mask keeps the nine permission bits, and just read and write for the
    // owner may be set.
    EXPECT_EQ(fs::status(m_target / "package.pak").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace

namespace {

// A server that stops sending, or never stops: the transfer ends by itself, as a network
// failure or at the caller's size limit, and leaves no file.
TEST_F(Download, AStallOrAnEndlessBodyEndsTheTransfer) {
    ScopedEnvironment stall(kStallLimitVariable, "1");
    FaultyHttpServer hostile;
    // The server sends 5000 of the 100000 bytes and then goes silent. In the next script kNoStall
    // only fills the place of that value, so that the last one can ask for an endless body.
    hostile.script("/stall", {{200, randomBytes(100000, 5), false, 5000}});
    hostile.script("/endless", {{200, "", false, FaultyHttpServer::kNoStall, true}});
    const fs::path file = m_target / "out";

    const DownloadResult stalled = downloadToFile("http://" + hostile.host() + "/stall", file);
    EXPECT_EQ(stalled.failure, DownloadFailure::NetworkError) << stalled.detail;
    // Bytes that came before the stall are still counted, although the file itself is removed.
    EXPECT_EQ(stalled.received, 5000u);
    EXPECT_FALSE(fs::exists(file));

    DownloadCallbacks limited;
    limited.maxBytes = 1 << 20;
    const DownloadResult endless =
        downloadToFile("http://" + hostile.host() + "/endless", file, limited);
    EXPECT_EQ(endless.failure, DownloadFailure::TooLarge) << endless.detail;
    EXPECT_LE(endless.received, limited.maxBytes);
    EXPECT_FALSE(fs::exists(file));
}

} // namespace

namespace {

// Gives the last line without its line feeds. For "a\nbc\n" end is 3 and start is 1, so two
// characters from position 2 give "bc". With a single line start is npos, and end - start wraps
// round to end + 1, the right length: for "bc\n" that is 2. Empty text gives an empty string.
std::string lastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

} // namespace

// A kept part is continued with a Range request; the digest covers the whole file and the
// progress counts the kept bytes.
TEST_F(Download, AResumedDownloadAsksOnlyForTheRest) {
    const std::string body = readFile(*s_root / "package.pak");
    const fs::path file = m_target / "package.part";
    writeFile(file, body.substr(0, 100000));
    std::vector<std::uint64_t> progress;
    DownloadCallbacks callbacks;
    callbacks.resume = true;
    callbacks.onProgress = [&](std::uint64_t received) { progress.push_back(received); };

    const DownloadResult result = downloadToFile(url("/package.pak"), file, callbacks);
    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_EQ(readFile(file), body);
    EXPECT_EQ(result.digest, referenceMd5(body));
    EXPECT_EQ(result.resumedFrom, 100000u);
    // received counts only what this call fetched, 200000 bytes, while the progress values include
    // the kept 100000 from the first report on.
    EXPECT_EQ(result.received, body.size() - 100000);
    EXPECT_EQ(progress.front(), 100000u);
    EXPECT_EQ(progress.back(), body.size());
    // The first field of the log line is the number of the connection, which varies, so it is cut
    // off. What stays is the status, the request, the Range header and the number of body bytes
    // sent.
    EXPECT_EQ(lastLine(s_root->accessLog()).substr(lastLine(s_root->accessLog()).find(' ') + 1),
              "206 \"GET /package.pak HTTP/1.1\" \"bytes=100000-\" 200000");
}

// Whatever the server makes of the Range request, the file ends up whole and right: a
// server that sends the whole body, and a kept part longer than the file (416), start over.
TEST_F(Download, AResumedDownloadStartsOverWhenTheServerCannotContinue) {
    const std::string body = readFile(*s_root / "package.pak");
    FaultyHttpServer ignoring;
    ignoring.script("/package.pak", {{200, body}});
    struct Case {
        const char* what;
        std::string url;
        std::string kept;
    } cases[] = {
        {"range ignored", "http://" + ignoring.host() + "/package.pak", body.substr(0, 5000)},
        {"part too long", url("/package.pak"), body + "more"},
    };
    for (const Case& c : cases) {
        const fs::path file = m_target / "package.part";
        writeFile(file, c.kept);
        int connecting = 0;
        DownloadCallbacks callbacks;
        callbacks.resume = true;
        callbacks.onStep = [&](DownloadStep step) {
            // Adds 1 for each Connecting step. The total must be 1 in both cases, so starting over
            // after a 416 is not reported as a second connecting step.
            connecting += step == DownloadStep::Connecting;
        };
        const DownloadResult result = downloadToFile(c.url, file, callbacks);
        ASSERT_TRUE(result.ok()) << c.what << ": " << result.detail;
        EXPECT_EQ(readFile(file), body) << c.what;
        EXPECT_EQ(result.digest, referenceMd5(body)) << c.what;
        EXPECT_EQ(result.resumedFrom, 0u) << c.what;
        EXPECT_EQ(connecting, 1) << c.what;
    }
    // One entry means one request: when the server ignores the range, its full 200 answer is used
    // as it comes and nothing is asked again.
    EXPECT_EQ(ignoring.rangeHeaders("/package.pak"), std::vector<std::string>{"bytes=5000-"});
}

// A resumable transfer that breaks keeps what arrived, and the next try asks for the rest.
TEST_F(Download, ABrokenResumableTransferKeepsWhatArrived) {
    const std::string body = randomBytes(200000, 11);
    FaultyHttpServer breaking;
    // The first answer breaks off halfway, the second is complete. As the second is a plain 200
    // and not a 206, the second try asks for the rest but receives the whole body and must not
    // append it to the kept half.
    breaking.script("/big", {{200, body, true}, {200, body}});
    const fs::path file = m_target / "big.part";
    DownloadCallbacks callbacks;
    callbacks.resume = true;

    const DownloadResult broken =
        downloadToFile("http://" + breaking.host() + "/big", file, callbacks);
    EXPECT_EQ(broken.failure, DownloadFailure::NetworkError);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(readFile(file), body.substr(0, body.size() / 2));

    const DownloadResult whole =
        downloadToFile("http://" + breaking.host() + "/big", file, callbacks);
    ASSERT_TRUE(whole.ok()) << whole.detail;
    EXPECT_EQ(readFile(file), body);
    // The first request finds no part on disk and goes out without a Range header, noted as an
    // empty string. The second continues at half of 200000, "bytes=100000-".
    EXPECT_EQ(breaking.rangeHeaders("/big"),
              (std::vector<std::string>{"", "bytes=" + std::to_string(body.size() / 2) + "-"}));
}

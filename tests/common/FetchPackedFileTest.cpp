// The fetch stage of the Patcher and the Relauncher against a real nginx on 127.0.0.1, with
// packages made by the zip tool: each stage that can fail says so, and nothing is left
// behind but the unpacked file after success (or a resumable part after a broken transfer).

#include "common/FetchPackedFile.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Incompressible and long enough to arrive in many pieces.
const std::string kContent = randomBytes(300000, 11);

// Digits stay as they are; only the letters of a digest change. The fetch must accept the result,
// so its digest comparison has to ignore case.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

// One server with the packages serves the whole suite. Each test object has its own m_folder, so
// left() shows just what that test's fetches have put there.
class FetchPackedFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<FixtureServer>();
        TempDir scratch;
        writeFile(scratch / "Launcher", kContent);
        // The cd makes the entry's name plain "Launcher", without the folder. With -0 the content
        // is stored uncompressed, so the package is a little larger than the 300000 bytes it
        // holds.
        runCommand("cd " + shellQuote(scratch.str()) + " && zip -q -X -0 " +
                   shellQuote((*s_server / "package.pak").string()) + " Launcher");
        // Served with status 200 like any file, so the download succeeds and only the unpacking
        // can find out that this is no archive.
        writeFile(*s_server / "page.pak", "<html>maintenance</html>");
    }
    static void TearDownTestSuite() { s_server.reset(); }

    static std::string url(const std::string& path) { return s_server->url(path); }
    static std::uint64_t packageSize() { return fs::file_size(*s_server / "package.pak"); }

    // A request for `path` into the test's own folder, the digest expected in upper case as
    // the Relauncher is handed it.
    PackedFetchRequest request(const std::string& path) const {
        PackedFetchRequest request;
        request.url = url(path);
        request.packageFile = (m_folder / "package.part").string();
        request.unpackedFile = (m_folder / "unpacked.new").string();
        // The digest is that of the unpacked content, not of the package.
        request.expectedDigest = upper(referenceMd5(kContent));
        // The callback holds the fixture's address, so a request must not be used after its test
        // object is gone.
        request.onUnpacking = [this] { ++m_unpackings; };
        return request;
    }

    // Sorted because directory_iterator gives names in no fixed order.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::unique_ptr<FixtureServer> s_server;
    TempDir m_folder;
    // Mutable because request() is const and the callback it makes counts through a const pointer.
    mutable int m_unpackings = 0;
};

std::unique_ptr<FixtureServer> FetchPackedFile::s_server;

TEST_F(FetchPackedFile, DownloadsUnpacksChecksAndRemovesThePackage) {
    PackedFetchRequest fetch = request("/package.pak");
    std::vector<std::string> events;
    fetch.download.onStep = [&](DownloadStep step) {
        events.push_back("step " + std::to_string(static_cast<int>(step)));
    };
    std::uint64_t lastProgress = 0;
    fetch.download.onProgress = [&](std::uint64_t received) { lastProgress = received; };
    // Replaces the counter that request() has put in. Noting the last progress value with the
    // event proves that unpacking starts only after the full package size has been reported.
    fetch.onUnpacking = [&] { events.push_back("unpacking at " + std::to_string(lastProgress)); };

    const PackedFetchResult result = fetchPackedFile(fetch);
    ASSERT_TRUE(result.ok()) << result.detail;
    // The digest comes back in the form referenceMd5 gives, not in the upper case the request
    // used.
    EXPECT_EQ(result.digest, referenceMd5(kContent));
    EXPECT_EQ(result.packageBytes, packageSize());
    EXPECT_EQ(result.download.status, 200);
    EXPECT_EQ(readFile(fetch.unpackedFile), kContent);
    EXPECT_EQ(left(), std::vector<std::string>{"unpacked.new"});
    EXPECT_EQ(events, (std::vector<std::string>{"step 0", "step 1", "step 2",
                                                "unpacking at " + std::to_string(packageSize())}));
}

TEST_F(FetchPackedFile, EachFailingStageSaysWhichAndLeavesNothing) {
    // Two results are expected for each case: the stage that failed and, within it, the download's
    // own failure, which stays None once the package has arrived.
    struct Case {
        const char* what;
        PackedFetchRequest request;
        PackedFetchFailure failure;
        DownloadFailure download;
    };
    std::vector<Case> cases;
    cases.push_back({"status", request("/missing.pak"), PackedFetchFailure::Download,
                     DownloadFailure::HttpStatus});
    cases.push_back({"package too large", request("/package.pak"), PackedFetchFailure::Download,
                     DownloadFailure::TooLarge});
    // One byte under the real size, so the smallest possible excess must be refused. back() is the
    // case just added, so each adjustment has to follow its own push_back directly.
    cases.back().request.download.maxBytes = packageSize() - 1;
    cases.push_back({"unpacked too large", request("/package.pak"), PackedFetchFailure::Unpack,
                     DownloadFailure::None});
    // 299999 bytes for a content of 300000: the package itself may arrive, and the limit strikes
    // while it is being unpacked.
    cases.back().request.maxUnpackedBytes = kContent.size() - 1;
    cases.push_back(
        {"bad archive", request("/page.pak"), PackedFetchFailure::Unpack, DownloadFailure::None});
    cases.push_back({"wrong digest", request("/package.pak"), PackedFetchFailure::Digest,
                     DownloadFailure::None});
    cases.back().request.expectedDigest = referenceMd5("another launcher");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases run on one fixture object, so the count would otherwise carry over from the
        // case before.
        m_unpackings = 0;
        const PackedFetchResult result = fetchPackedFile(c.request);
        EXPECT_EQ(result.failure, c.failure) << result.detail;
        EXPECT_EQ(result.download.failure, c.download) << result.download.detail;
        EXPECT_FALSE(result.detail.empty());
        // The callback tells that unpacking begins, not that it worked: it comes once for a bad
        // archive or a wrong digest too, and not at all when the download failed.
        EXPECT_EQ(m_unpackings, c.failure == PackedFetchFailure::Download ? 0 : 1);
        EXPECT_TRUE(left().empty()) << ::testing::PrintToString(left());
    }
    // The wrong file's digest is told, for the log.
    const PackedFetchResult wrong = fetchPackedFile(cases.back().request);
    EXPECT_EQ(wrong.digest, referenceMd5(kContent));
}

// A cancel flag raised while the package arrives, or only once it has arrived whole, ends
// the fetch before anything is unpacked.
TEST_F(FetchPackedFile, ACancelFlagEndsTheFetchAndLeavesNothing) {
    // The first value stops the transfer in its middle. The second is reached only with the last
    // progress report, when no byte is left to fetch, so the flag has to be looked at once more
    // before unpacking.
    for (const std::uint64_t raiseAt : {std::uint64_t{20000}, packageSize()}) {
        SCOPED_TRACE(raiseAt);
        m_unpackings = 0;
        std::atomic<bool> cancel{false};
        PackedFetchRequest fetch = request("/package.pak");
        fetch.download.cancel = &cancel;
        fetch.download.onProgress = [&](std::uint64_t received) {
            if (received >= raiseAt)
                cancel = true;
        };
        const PackedFetchResult result = fetchPackedFile(fetch);
        EXPECT_EQ(result.failure, PackedFetchFailure::Download);
        EXPECT_EQ(result.download.failure, DownloadFailure::Cancelled);
        EXPECT_EQ(m_unpackings, 0);
        EXPECT_TRUE(left().empty()) << ::testing::PrintToString(left());
    }
}

// A resumable fetch whose transfer breaks keeps its part and nothing else; the next fetch
// asks only for the rest and ends like any other.
TEST_F(FetchPackedFile, ABrokenResumableFetchKeepsOnlyItsPartForTheNext) {
    FaultyHttpServer breaking;
    // The broken server sends the very package that nginx serves, so the part kept from one is a
    // true beginning of the other.
    breaking.script("/package.pak", {{200, readFile(*s_server / "package.pak"), true}});
    PackedFetchRequest fetch = request("/package.pak");
    fetch.download.resume = true;
    fetch.url = "http://" + breaking.host() + "/package.pak";

    const PackedFetchResult broken = fetchPackedFile(fetch);
    EXPECT_EQ(broken.failure, PackedFetchFailure::Download);
    EXPECT_EQ(broken.download.failure, DownloadFailure::NetworkError);
    EXPECT_EQ(left(), std::vector<std::string>{"package.part"});
    // Read now because the second fetch removes the part when it succeeds.
    const std::uint64_t kept = fs::file_size(fetch.packageFile);
    // With nothing kept, the second fetch would be an ordinary download and would prove nothing
    // about resuming.
    ASSERT_GT(kept, 0u);

    fetch.url = url("/package.pak");
    const PackedFetchResult resumed = fetchPackedFile(fetch);
    ASSERT_TRUE(resumed.ok()) << resumed.detail;
    EXPECT_EQ(resumed.download.resumedFrom, kept);
    // packageBytes is the size of the whole package, kept bytes included.
    EXPECT_EQ(resumed.packageBytes, packageSize());
    EXPECT_EQ(readFile(fetch.unpackedFile), kContent);
    EXPECT_EQ(left(), std::vector<std::string>{"unpacked.new"});
    // The log is shared by all tests of the suite, so the request is recognised by its own start
    // position.
    EXPECT_NE(s_server->accessLog().find("bytes=" + std::to_string(kept) + "-"), std::string::npos)
        << s_server->accessLog();
}

} // namespace

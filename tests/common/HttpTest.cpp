#include "common/HttpFetch.h"
#include "common/HttpGet.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Far above any fixture here; the cap's own test sets tighter ones.
constexpr std::size_t kBodyLimit = 1 << 20;

const char kConnected[] = "<li>成功连接主机并发送请求。";
const char kWriting[] = "<li>开始写入缓存……";
const char kWritten[] = "<li>写入完毕。";

// The body as a 1023-byte-piece reader sees it: each piece ends at its first zero byte.
std::string cutPerPiece(const std::string& body) {
    std::string text;
    for (std::size_t offset = 0; offset < body.size(); offset += 1023) {
        const std::string piece = body.substr(offset, 1023);
        text += piece.substr(0, piece.find('\0'));
    }
    return text;
}

// One nginx over a folder of fixtures for the whole suite, and the log in a fresh folder for
// each test.
class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixtures = std::make_unique<FixtureServer>();
        const FixtureServer& root = *s_fixtures;
        writeFile(root / "ok.txt", "hello\r\nworld");
        writeFile(root / "empty.txt", "");
        writeFile(root / "big.txt", wordyText(50000, 3));
        std::string zeros = randomBytes(4000, 9);
        for (char& c : zeros)
            c = c == '\0' ? 'z' : c;
        zeros[10] = '\0';
        zeros[1500] = '\0';
        zeros[1501] = '\0';
        zeros[2046] = '\0'; // the first byte of the third piece
        zeros[3999] = '\0';
        writeFile(root / "zeros.bin", zeros);
        std::filesystem::create_directory(root / "folder");
    }
    static void TearDownTestSuite() { s_fixtures.reset(); }

    std::string log() const { return m_log.text(); }
    static std::string host() { return s_fixtures->host(); }
    static std::string url(const std::string& path) { return s_fixtures->url(path); }

    static std::unique_ptr<FixtureServer> s_fixtures;

private:
    FreshLog m_log;
};

std::unique_ptr<FixtureServer> Http::s_fixtures;

TEST_F(Http, FetchAppendsTheBodyAndLogsEachStep) {
    std::string result = "kept:";
    ASSERT_TRUE(HttpFetch("", host(), "/ok.txt", result, kBodyLimit));
    EXPECT_EQ(result, "kept:hello\r\nworld");
    const std::string text = log();
    const auto connected = text.find(kConnected);
    const auto writing = text.find(kWriting);
    const auto written = text.find(kWritten);
    ASSERT_NE(connected, std::string::npos) << text;
    EXPECT_LT(connected, writing);
    EXPECT_LT(writing, written);
    EXPECT_NE(written, std::string::npos);
}

TEST_F(Http, FetchOfAnEmptyBodySucceedsEmpty) {
    std::string result;
    EXPECT_TRUE(HttpFetch("", host(), "/empty.txt", result, kBodyLimit));
    EXPECT_EQ(result, "");
    EXPECT_NE(log().find(kWritten), std::string::npos);
}

TEST_F(Http, FetchOfAMissingFileFailsWithTheStatus) {
    std::string result;
    EXPECT_FALSE(HttpFetch("", host(), "/missing.txt", result, kBodyLimit));
    EXPECT_EQ(result, "");
    const std::string text = log();
    EXPECT_NE(text.find("<li>目标服务器报400以上错误：404！"), std::string::npos) << text;
    EXPECT_EQ(text.find(kWriting), std::string::npos);
}

TEST_F(Http, FetchWithNothingListeningFails) {
    std::string result;
    const int port = freeLoopbackPort();
    EXPECT_FALSE(HttpFetch("", "127.0.0.1:" + std::to_string(port), "/ok.txt", result, kBodyLimit));
    EXPECT_EQ(result, "");
    EXPECT_NE(log().find("<li>远程文件打开失败！"), std::string::npos) << log();
}

TEST_F(Http, FetchCutsEachPieceAtItsFirstZeroByte) {
    std::string result;
    ASSERT_TRUE(HttpFetch("", host(), "/zeros.bin", result, kBodyLimit));
    const std::string body = readFile(*s_fixtures / "zeros.bin");
    EXPECT_EQ(result, cutPerPiece(body));
    EXPECT_EQ(result.size(), 10u + (1500 - 1023) + 0u + (3999 - 2046 - 1023));
}

// The cap counts the body as it arrives, zero bytes included, and refuses it at the first
// byte beyond: a hostile server cannot make the program hold more than the cap.
TEST_F(Http, FetchRefusesABodyLongerThanItsCap) {
    for (const std::size_t cap : {std::size_t{3999}, std::size_t{10}}) {
        std::string result;
        EXPECT_FALSE(HttpFetch("", host(), "/zeros.bin", result, cap)) << cap;
        EXPECT_LE(result.size(), cap);
        EXPECT_NE(log().find("<li>回应超过了" + std::to_string(cap) + "字节的上限。"),
                  std::string::npos)
            << log();
    }
    std::string whole;
    EXPECT_TRUE(HttpFetch("", host(), "/zeros.bin", whole, 4000));
}

TEST_F(Http, FetchSendsFormDataAsAPost) {
    // A static file server refuses POST: the refusal proves the request was one.
    std::string result;
    EXPECT_FALSE(HttpFetch("a=1&b=2", host(), "/ok.txt", result, kBodyLimit));
    EXPECT_NE(log().find("<li>目标服务器报400以上错误：405！"), std::string::npos) << log();
}

struct Recorder {
    std::vector<long> statuses;
    std::vector<std::size_t> pieceSizes;
    std::string body;
    bool dataBeforeStatus = false;

    HttpGetHandlers handlers() {
        HttpGetHandlers h;
        h.onStatus = [this](long status) {
            statuses.push_back(status);
            return true;
        };
        h.onData = [this](const char* data, std::size_t size) {
            dataBeforeStatus = dataBeforeStatus || statuses.empty();
            pieceSizes.push_back(size);
            body.append(data, size);
            return true;
        };
        return h;
    }
};

TEST_F(Http, GetDeliversALargeBodyWholeInPiecesOf1023AtMost) {
    Recorder recorder;
    const HttpGetOutcome outcome = httpGet(url("/big.txt"), recorder.handlers());
    EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::Completed);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(recorder.statuses, std::vector<long>{200});
    EXPECT_FALSE(recorder.dataBeforeStatus);
    EXPECT_EQ(recorder.body, readFile(*s_fixtures / "big.txt"));
    for (std::size_t size : recorder.pieceSizes) {
        EXPECT_GE(size, 1u);
        EXPECT_LE(size, 1023u);
    }
}

TEST_F(Http, GetReportsTheStatusOfAnEmptyBodyAndOfErrors) {
    const std::pair<const char*, long> cases[] = {
        {"/empty.txt", 200}, {"/missing.txt", 404}, {"/folder", 301}};
    for (const auto& [path, status] : cases) {
        Recorder recorder;
        const HttpGetOutcome outcome = httpGet(url(path), recorder.handlers());
        EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::Completed) << path;
        EXPECT_EQ(outcome.status, status) << path;
        // Called exactly once, and a redirect is reported, not followed.
        EXPECT_EQ(recorder.statuses, std::vector<long>{status}) << path;
    }
}

TEST_F(Http, GetStopsWhenAHandlerSaysSo) {
    HttpGetHandlers stopAtStatus;
    stopAtStatus.onStatus = [](long) { return false; };
    stopAtStatus.onData = [](const char*, std::size_t) {
        ADD_FAILURE() << "data after a stop";
        return true;
    };
    HttpGetOutcome outcome = httpGet(url("/big.txt"), stopAtStatus);
    EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::Stopped);
    EXPECT_EQ(outcome.status, 200);

    int pieces = 0;
    HttpGetHandlers stopAtData;
    stopAtData.onData = [&pieces](const char*, std::size_t) { return ++pieces < 3; };
    outcome = httpGet(url("/big.txt"), stopAtData);
    EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::Stopped);
    EXPECT_EQ(pieces, 3);
}

TEST_F(Http, GetWithNothingListeningHasNoResponse) {
    Recorder recorder;
    const int port = freeLoopbackPort();
    const HttpGetOutcome outcome =
        httpGet("http://127.0.0.1:" + std::to_string(port) + "/x", recorder.handlers());
    EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::NoResponse);
    EXPECT_NE(outcome.errorCode, 0);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(recorder.statuses.empty());
}

// A peer on loopback that accepts one connection, reads the request and hangs up without
// answering: the transfer fails after connecting.
class HangUpPeer {
public:
    HangUpPeer() {
        const LoopbackListener listener = listenOnLoopback(1);
        m_socket = listener.fd;
        m_port = listener.port;
        m_thread = std::thread([this] {
            const int peer = accept(m_socket, nullptr, nullptr);
            if (peer >= 0) {
                m_request = readRequest(peer);
                close(peer);
            }
        });
    }
    ~HangUpPeer() { finish(); }
    int port() const { return m_port; }

    // The request as it arrived (headers and body); waits for the peer to hang up.
    const std::string& request() {
        finish();
        return m_request;
    }

private:
    // Headers up to the blank line, then as many body bytes as Content-Length says.
    static std::string readRequest(int peer) {
        std::string text;
        char piece[4096];
        std::size_t wanted = std::string::npos;
        while (text.size() < wanted) {
            const ssize_t got = recv(peer, piece, sizeof piece, 0);
            if (got <= 0)
                break;
            text.append(piece, static_cast<std::size_t>(got));
            const std::size_t headerEnd = text.find("\r\n\r\n");
            if (wanted == std::string::npos && headerEnd != std::string::npos) {
                const std::size_t field = text.find("Content-Length: ");
                const std::size_t body =
                    field < headerEnd ? std::stoul(text.substr(field + 16)) : 0;
                wanted = headerEnd + 4 + body;
            }
        }
        return text;
    }

    // Called once the client is done, so the peer has already accepted; the shutdown only
    // wakes an accept that never got a client.
    void finish() {
        if (!m_thread.joinable())
            return;
        shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        close(m_socket);
    }

    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_request;
};

TEST_F(Http, APeerThatHangsUpIsANetworkError) {
    {
        HangUpPeer peer;
        Recorder recorder;
        const HttpGetOutcome outcome =
            httpGet("http://127.0.0.1:" + std::to_string(peer.port()) + "/x", recorder.handlers());
        EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::NetworkError);
        EXPECT_EQ(outcome.errorCode, 52); // nothing came back
        EXPECT_TRUE(recorder.statuses.empty());
    }
    HangUpPeer peer;
    std::string result;
    EXPECT_FALSE(
        HttpFetch("", "127.0.0.1:" + std::to_string(peer.port()), "/x", result, kBodyLimit));
    EXPECT_NE(log().find("<li>网络错误：52"), std::string::npos) << log();
    EXPECT_EQ(log().find(kConnected), std::string::npos);
}

TEST_F(Http, RequestsCarryTheAgentNameAndTheFormData) {
    HangUpPeer get;
    setHttpAgentName("Patcher");
    httpGet("http://127.0.0.1:" + std::to_string(get.port()) + "/Launcher/xml_md5.dat", {});
    setHttpAgentName("ORBEN_Launcher");
    const std::string& getRequest = get.request();
    EXPECT_EQ(getRequest.rfind("GET /Launcher/xml_md5.dat HTTP/1.1\r\n", 0), 0u) << getRequest;
    EXPECT_NE(getRequest.find("\r\nUser-Agent: Patcher\r\n"), std::string::npos) << getRequest;

    HangUpPeer post;
    std::string result;
    HttpFetch("user=a&pass=b", "127.0.0.1:" + std::to_string(post.port()), "/form", result,
              kBodyLimit);
    const std::string& postRequest = post.request();
    EXPECT_EQ(postRequest.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << postRequest;
    EXPECT_NE(postRequest.find("\r\nUser-Agent: ORBEN_Launcher\r\n"), std::string::npos);
    EXPECT_NE(postRequest.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos)
        << postRequest;
    EXPECT_EQ(postRequest.substr(postRequest.size() - 13), "user=a&pass=b");
}

} // namespace

namespace {

// The connection number of each line of nginx's access log that holds `marker`.
std::vector<std::string> connectionsOf(const std::string& accessLog, const std::string& marker) {
    std::vector<std::string> connections;
    std::istringstream lines(accessLog);
    for (std::string line; std::getline(lines, line);)
        if (line.find(marker) != std::string::npos)
            connections.push_back(line.substr(0, line.find(' ')));
    return connections;
}

} // namespace

// A run of requests to one server pays for one connection, and a kept connection that the
// server has dropped unannounced is replaced without the caller noticing.
TEST_F(Http, RequestsReuseTheConnectionAndSurviveADroppedOne) {
    // nginx writes a request's log line after its answer: the lines of this test are told
    // apart by their query and waited for.
    const std::string marker = "/ok.txt?reuse-" + std::to_string(::getpid());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(httpGet(url(marker), {}).kind, HttpGetOutcome::Kind::Completed);
    std::vector<std::string> connections;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((connections = connectionsOf(s_fixtures->accessLog(), marker)).size() < 3 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0], connections[1]);
    EXPECT_EQ(connections[1], connections[2]);

    FaultyHttpServer dropping;
    dropping.keepConnectionsAlive(1);
    dropping.script("/x", {{200, "body"}});
    for (int i = 0; i < 4; ++i) {
        std::string body;
        HttpGetHandlers handlers;
        handlers.onData = [&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        };
        const HttpGetOutcome outcome = httpGet("http://" + dropping.host() + "/x", handlers);
        EXPECT_EQ(outcome.kind, HttpGetOutcome::Kind::Completed) << outcome.errorText;
        EXPECT_EQ(body, "body");
    }
    EXPECT_EQ(dropping.requestCount("/x"), 4);
}

// An address from a server never makes the programs read a local file or speak another
// protocol.
TEST_F(Http, OnlyPlainHttpIsAskedFor) {
    TempDir dir;
    writeFile(dir / "secret.txt", "local secret");
    for (const std::string& url :
         std::vector<std::string>{"file://" + (dir / "secret.txt").string(), "ftp://127.0.0.1/x",
                                  "gopher://127.0.0.1/x"}) {
        HttpGetOutcome outcome;
        const std::string body = httpGetBody(url, &outcome);
        EXPECT_NE(outcome.kind, HttpGetOutcome::Kind::Completed) << url;
        EXPECT_EQ(body, "") << url;
    }
}

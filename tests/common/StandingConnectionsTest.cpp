// Connections opened ahead carry the next requests to their server, from any thread; one
// that no longer stands, or on which the server spoke first, is never handed out, and nothing
// is opened when a proxy would carry the requests instead.

#include "common/StandingConnections.h"
#include "common/HttpGet.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/common/ServerSpeakingFirst.h"
#include "tests/support/FaultyHttpServer.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Connections opened ahead are handed out only once a server's first words would have
// arrived on them; a program opens them this long, or longer, before it needs them.
constexpr auto kStandAWhile = std::chrono::milliseconds(50);

bool eventually(const std::function<bool()>& condition) {
    for (int wait = 0; wait < 300; ++wait) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

std::string get(const std::string& url) {
    HttpGetOutcome outcome;
    const std::string body = httpGetBody(url, &outcome);
    return outcome.kind == HttpGetOutcome::Kind::Completed ? body : "failed: " + outcome.errorText;
}

// Requests to 127.0.0.1 go straight there, whatever proxy the machine names.
struct NoProxy {
    ScopedEnvironment http{"http_proxy", std::nullopt};
    ScopedEnvironment all{"all_proxy", std::nullopt};
    ScopedEnvironment allInCapitals{"ALL_PROXY", std::nullopt};
};

// A listening socket on 127.0.0.1 that accepts only when asked.
class Listener {
public:
    explicit Listener(int backlog = 16) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
        ::listen(m_fd, backlog);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length);
    }
    ~Listener() { ::close(m_fd); }
    std::string host() const { return "127.0.0.1:" + std::to_string(ntohs(m_address.sin_port)); }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&m_address); }
    // The next connection waiting to be accepted, or -1 after a short wait for one.
    int accept() {
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        int accepted = -1;
        eventually([&] { return (accepted = ::accept(m_fd, nullptr, nullptr)) >= 0; });
        return accepted;
    }
    // Whether a connection is waiting, without waiting for one.
    bool pending() {
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        const int accepted = ::accept(m_fd, nullptr, nullptr);
        if (accepted >= 0)
            ::close(accepted);
        return accepted >= 0;
    }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
};

TEST(StandingConnections, TheNextRequestsTakeTheConnectionsOpenedAhead) {
    const NoProxy direct;
    FaultyHttpServer server;
    server.keepConnectionsAlive();
    server.script("/a", {{200, "the answer"}});
    openConnectionsAhead(server.host(), 2);
    ASSERT_TRUE(eventually([&] { return server.connectionCount() == 2; }));
    std::this_thread::sleep_for(kStandAWhile);

    std::string fromOtherThread;
    std::thread other([&] { fromOtherThread = get("http://" + server.host() + "/a"); });
    EXPECT_EQ(get("http://" + server.host() + "/a"), "the answer");
    other.join();
    EXPECT_EQ(fromOtherThread, "the answer");
    // A third request goes on one of the two, now kept alive by this thread.
    EXPECT_EQ(get("http://" + server.host() + "/a"), "the answer");
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requestCount("/a"), 3);
}

TEST(StandingConnections, OnlyConnectionsThatStillStandAreHandedOut) {
    const NoProxy direct;
    Listener listener, other;
    openConnectionsAhead(listener.host(), 2);
    const int first = listener.accept();
    const int second = listener.accept();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(takeStandingConnection(other.address(), sizeof(sockaddr_in)), -1);

    // The server closed one, and spoke first on the other: neither is of use.
    ::close(first);
    ASSERT_EQ(::write(second, "x", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(takeStandingConnection(listener.address(), sizeof(sockaddr_in)), -1);
    ::close(second);

    // Nobody listens any more: the connection is refused and not handed out.
    sockaddr_in gone{};
    std::string goneHost;
    {
        Listener closed;
        gone = *reinterpret_cast<const sockaddr_in*>(closed.address());
        goneHost = closed.host();
    }
    openConnectionsAhead(goneHost, 1);
    EXPECT_EQ(takeStandingConnection(reinterpret_cast<const sockaddr*>(&gone), sizeof gone), -1);

    // A good one is handed out once.
    openConnectionsAhead(listener.host(), 1);
    const int accepted = listener.accept();
    std::this_thread::sleep_for(kStandAWhile);
    const int taken = takeStandingConnection(listener.address(), sizeof(sockaddr_in));
    EXPECT_GE(taken, 0);
    EXPECT_EQ(takeStandingConnection(listener.address(), sizeof(sockaddr_in)), -1);
    ::close(taken);
    ::close(accepted);
}

// A server whose queue of connections is full drops the handshakes of new ones, as a server
// behind a firewall that drops packets does: they stay half made. A request does not wait
// for them, as its own connection would be ready no later than they could be used.
TEST(StandingConnections, ConnectionsStillBeingMadeAreNotWaitedFor) {
    const NoProxy direct;
    Listener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), full.address(), sizeof(sockaddr_in));
    }
    openConnectionsAhead(full.host(), 6);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(takeStandingConnection(full.address(), sizeof(sockaddr_in)), -1);
    // Not the three seconds a handshake's first repetition takes.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    closeStandingConnections();
    for (int filler : fillers)
        ::close(filler);
}

// What a server sends before it was asked would be read as the answer to the request sent
// on that connection. The request right after the connections were opened, as a program
// makes it, and one after the server's first words arrived both get its real answer.
TEST(StandingConnections, AConnectionOnWhichTheServerSpokeFirstIsNeverUsed) {
    const NoProxy direct;
    struct Case {
        const char* name;
        std::string firstWords;
        bool afterTheFirstWords;
    };
    const std::string anAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nearly words";
    const std::vector<Case> cases = {
        {"an answer of its own, at once", anAnswer, false},
        {"bytes of another protocol, at once", std::string("\x16\x03\x01\0\x05hello", 10), false},
        {"an answer of its own, after a while", anAnswer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSpeakingFirst server(c.firstWords);
        const std::string url = "http://" + server.host() + "/a";
        ASSERT_EQ(get(url), "the answer"); // libcurl is loaded before the clock matters

        server.speakFirstOnNext(2);
        openConnectionsAhead(server.host(), 2);
        ASSERT_TRUE(server.waitForConnections(3));
        if (c.afterTheFirstWords) {
            ASSERT_TRUE(server.waitForFirstWords(2));
            std::this_thread::sleep_for(kStandAWhile);
        }
        EXPECT_EQ(get(url), "the answer");
        closeStandingConnections();
    }
}

TEST(StandingConnections, NothingIsOpenedForAProxyOrAnAddressThatIsNoHost) {
    Listener listener;
    const std::string port = listener.host().substr(listener.host().find(':'));
    for (const std::string& host : {std::string("127.0.0.1:80:1"), std::string("[127.0.0.1") + port,
                                    std::string("127.0.0.1:port"), std::string()}) {
        SCOPED_TRACE(host);
        openConnectionsAhead(host, 1);
    }
    {
        const NoProxy direct;
        const ScopedEnvironment proxy("http_proxy", "http://127.0.0.1:9");
        openConnectionsAhead(listener.host(), 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(listener.pending());
    closeStandingConnections();
}

} // namespace

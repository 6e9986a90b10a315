// The /metrics endpoint of a real billing-server process, scraped with curl while real
// logins go on.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/FileHandle.h"

#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"

namespace {

// Options in `extra` go before the URL, so {"-i"} runs curl -sS --max-time 5 -i and then the
// address. The five-second limit keeps a server that never answers from hanging the test, and -sS
// hides the progress meter but still reports errors.
ChildResult curl(const BillingServerProcess& server, const std::vector<std::string>& extra,
                 const std::string& path = "/metrics") {
    std::vector<std::string> command = {"/usr/bin/curl", "-sS", "--max-time", "5"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back("http://127.0.0.1:" + std::to_string(server.metricsPort()) + path);
    return runChild(command);
}

// The value of one series, or -1 when it is missing.
double sample(const std::string& scrape, const std::string& series) {
    // The newline in front and the space behind make the whole series name match at the start of a
    // line, so neither a longer name nor a mention in a HELP line is taken for it. The number
    // starts after newline, name and space: for a 3-character series found at 10, at 15. stod
    // stops at the end of that line.
    const std::size_t at = scrape.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(scrape.substr(at + series.size() + 2));
}

// A client that sends its request a byte at a time and never finishes it, from any local
// account; closed by the server, it comes back.
class TricklingClients {
public:
    TricklingClients(int port, std::size_t count) : m_port(port), m_sockets(count) {
        for (FileHandle& socket : m_sockets)
            socket = connectTo();
        // The thread starts only after every socket has been opened, because from here on it alone
        // touches `m_sockets`.
        m_thread = std::thread([this] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            // The request is 48 bytes long and ends inside a header value, so wrapping round to
            // its start just lengthens that header. The blank line that would complete the request
            // never comes. A socket opened later joins at the current tick, in the middle of the
            // text.
            for (std::size_t tick = 0; !m_stop; ++tick) {
                const char byte = request[tick % request.size()];
                for (FileHandle& socket : m_sockets) {
                    char ignored;
                    // recv gives 0 once the peer has closed; a connection that is merely quiet
                    // gives -1 and goes on to the send. A send that would block is no sign of
                    // closing either, hence the check of errno. MSG_NOSIGNAL turns a write to a
                    // closed connection into EPIPE, where SIGPIPE would end the test process.
                    const bool closed =
                        ::recv(socket.fd(), &ignored, 1, MSG_DONTWAIT) == 0 ||
                        (::send(socket.fd(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                         (errno == EPIPE || errno == ECONNRESET));
                    if (closed)
                        socket = connectTo();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~TricklingClients() {
        // The flag must be set before the join, or the loop would never end. The join must come
        // before the members go, since the thread uses the sockets and destroying a joinable
        // std::thread terminates the process.
        m_stop = true;
        m_thread.join();
    }

private:
    FileHandle connectTo() const {
        FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a non-blocking socket connect normally returns before the handshake is done, so its
        // result says little. The sending loop finds out later whether the connection was closed.
        [[maybe_unused]] const int started =
            ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        return socket;
    }

    int m_port;
    std::vector<FileHandle> m_sockets;
    // Written by the destructor's thread and read by the sending one, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class MetricsEndpoint : public ::testing::Test {
protected:
    static BillingServerProcess::Options options() {
        BillingServerProcess::Options o;
        o.metrics = true;
        // Two is the smallest limit that still lets the counter test hold two connections open and
        // see the third refused.
        o.maxClientsPerAddress = 2;
        return o;
    }
    // GoogleTest builds a new fixture for each test, so each gets its own server process with
    // counters that start from nothing.
    BillingServerProcess m_server{standardAccounts(), options()};
};

TEST_F(MetricsEndpoint, CountersMoveWithRealLogins) {
    ASSERT_GT(m_server.metricsPort(), 0) << m_server.log();
    const std::string before = curl(m_server, {}).standardOutput;
    // A missing series would read as -1, so 0 also proves that the series is listed before the
    // first login.
    EXPECT_EQ(sample(before, "billing_logins_total{result=\"0\"}"), 0) << before;
    EXPECT_EQ(rawLogin(m_server.port(), "alice"), "result 0");
    EXPECT_EQ(rawLogin(m_server.port(), "alice", "wrong"), "result -11");
    EXPECT_EQ(rawLogin(m_server.port(), "code-12"), "result -12");
    {
        // A third connection from one address is refused at once.
        RawBillingClient first(m_server.port()), second(m_server.port()), third(m_server.port());
        EXPECT_TRUE(third.closedByServer(std::chrono::seconds(2)));
    }
    const std::string after = curl(m_server, {}).standardOutput;
    EXPECT_EQ(sample(after, "billing_logins_total{result=\"0\"}"), 1) << after;
    EXPECT_EQ(sample(after, "billing_logins_total{result=\"-11\"}"), 1) << after;
    EXPECT_EQ(sample(after, "billing_logins_total{result=\"-12\"}"), 1) << after;
    EXPECT_EQ(sample(after, "billing_connections_refused_total{reason=\"address_limit\"}"), 1)
        << after;
    // All three logins are counted, also the one that ends in -12, while the connection refused
    // above adds nothing. In a Prometheus histogram the +Inf bucket equals the count.
    EXPECT_EQ(sample(after, "billing_password_check_seconds_count"), 3) << after;
    EXPECT_EQ(sample(after, "billing_password_check_seconds_bucket{le=\"+Inf\"}"), 3) << after;
    EXPECT_EQ(sample(after, "billing_password_checks_waiting"), 0) << after;
    // Only the presence of the gauge is checked: any real value passes, and -1 stands for a
    // missing series.
    EXPECT_GE(sample(after, "billing_connections_open"), 0) << after;
    // Every metric is introduced by its HELP and TYPE lines.
    const std::regex typeLine("# TYPE (\\w+) (counter|gauge|histogram)\n");
    int types = 0;
    for (auto it = std::sregex_iterator(after.begin(), after.end(), typeLine);
         it != std::sregex_iterator(); ++it, ++types)
        EXPECT_NE(after.find("# HELP " + (*it)[1].str() + " "), std::string::npos) << (*it)[1];
    // A metric added to or removed from the server changes this number.
    EXPECT_EQ(types, 8) << after;
}

TEST_F(MetricsEndpoint, AnswersOnlySmallGetRequestsForMetrics) {
    ChildResult r = curl(m_server, {"-i"});
    EXPECT_NE(r.standardOutput.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(r.standardOutput.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    // With the body sent to /dev/null and -w, standard output holds just the status code. The rows
    // vary one thing each: the path, the method, and a header of over 9000 bytes.
    const struct {
        std::vector<std::string> options;
        std::string path;
        std::string status;
    } cases[] = {
        {{"-o", "/dev/null", "-w", "%{http_code}"}, "/", "404"},
        {{"-o", "/dev/null", "-w", "%{http_code}", "-X", "POST"}, "/metrics", "405"},
        {{"-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Big: " + std::string(9000, 'b')},
         "/metrics",
         "431"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(curl(m_server, c.options, c.path).standardOutput, c.status) << c.path;
    // The server still serves logins and scrapes after all that.
    EXPECT_EQ(rawLogin(m_server.port(), "alice"), "result 0");
    EXPECT_EQ(curl(m_server, {"-o", "/dev/null", "-w", "%{http_code}"}).standardOutput, "200");
}

TEST_F(MetricsEndpoint, AScrapeIsAnsweredWhileManySlowClientsHoldConnections) {
    ASSERT_GT(m_server.metricsPort(), 0) << m_server.log();
    const TricklingClients slow(m_server.metricsPort(), 64);
    // While they first connect, once they hold every place, and after the server has closed
    // the first of them and they came back: a scrape is answered well inside Prometheus's
    // time-out each time (starved, it waited behind them for half a minute).
    for (const int waitMs : {200, 1000, 2500}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        // Run directly for a limit of one second instead of the helper's five. A scrape that gets
        // no answer in that time prints 000, which fails the comparison.
        const ChildResult scrape = runChild(
            {"/usr/bin/curl", "-sS", "--max-time", "1", "-o", "/dev/null", "-w", "%{http_code}",
             "http://127.0.0.1:" + std::to_string(m_server.metricsPort()) + "/metrics"});
        EXPECT_EQ(scrape.standardOutput, "200")
            << "after " << waitMs << " ms: " << scrape.standardError;
    }
}

} // namespace

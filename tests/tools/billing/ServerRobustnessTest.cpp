// The billing server against clients that misbehave: it drops them and keeps serving.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"

namespace {

using namespace std::chrono_literals;

// Starts a billing server of its own for each test and sends it malformed, oversized,
// half-finished or abandoned traffic through raw client connections. Each test waits for the
// server to close such connections, then makes an ordinary login that must still be answered, so a
// crash or a blocked loop shows as well. The short idle time-out set in the fixture lets silent
// connections end while a test is still waiting for them.
class RobustnessTest : public ::testing::Test {
protected:
    // options() is static because it runs here, before the server member it configures exists.
    RobustnessTest() : server(standardAccounts(), options()) {}
    static BillingServerProcess::Options options() {
        BillingServerProcess::Options o;
        o.idleTimeoutSeconds = 1;
        // Every client of these tests comes from 127.0.0.1, and abandoned connections may
        // still count for a moment after they are closed.
        o.maxClientsPerAddress = 200;
        return o;
    }
    BillingServerProcess server;
};

TEST_F(RobustnessTest, HostileClientsAreDroppedAndOthersStillServed) {
    struct Case {
        const char* what;
        std::function<std::string()> bytes; // sent after the key exchange when `exchange`
        bool exchange;
    };
    // The first number of each value or record is its length. "zzzz" really has the four
    // characters announced, and the twelve bytes of 'x' match their 12, so only the content or the
    // kind of length is at issue there.
    const Case cases[] = {
        {"oversized key-exchange value", [] { return bigEndian32(0xFFFFFFF0u) + "AB"; }, false},
        {"non-hex key-exchange value", [] { return bigEndian32(4) + "zzzz"; }, false},
        {"client value out of range", [] { return bigEndian32(1) + "1"; }, false},
        {"oversized cipher record", [] { return bigEndian32(0x7FFFFFF8u) + bigEndian32(8); }, true},
        {"cipher record of odd length",
         [] { return bigEndian32(12) + bigEndian32(4) + std::string(12, 'x'); }, true},
        {"garbage after the key exchange", [] { return std::string(64, '\x5a'); }, true},
    };
    for (const Case& c : cases) {
        RawBillingClient client(server.port());
        ASSERT_TRUE(client.connected());
        const std::string hello = clientHelloBytes();
        if (c.exchange) {
            std::string problem;
            ASSERT_TRUE(client.keyExchange(problem)) << problem;
        } else {
            // Without an exchange the hello goes first, so the bytes of the case arrive where the
            // client's own value is due.
            ASSERT_TRUE(client.sendBytes(hello));
        }
        // The result of the send is not asserted, since the server may already have closed the
        // connection; the close is what counts.
        client.sendBytes(c.bytes());
        EXPECT_TRUE(client.closedByServer(5s)) << c.what;
    }
    EXPECT_EQ(rawLogin(server.port(), "alice"), "result 0");
}

TEST_F(RobustnessTest, OversizedOrUnknownMessagesAreDropped) {
    std::string huge(2000, 'x');
    huge[0] = 10;
    for (const std::string& payload : {huge, std::string("\x03"), std::string("\x0a\x00")}) {
        RawBillingClient client(server.port());
        std::string problem;
        ASSERT_TRUE(client.keyExchange(problem)) << problem;
        // This goes through sendMessage, not sendBytes, so the message itself is under test and
        // not the record around it.
        client.sendMessage(payload);
        EXPECT_TRUE(client.closedByServer(5s)) << payload.size();
    }
    EXPECT_EQ(rawLogin(server.port(), "alice"), "result 0");
}

TEST_F(RobustnessTest, HalfFinishedExchangesTimeOut) {
    RawBillingClient silent(server.port());
    RawBillingClient helloOnly(server.port());
    RawBillingClient partialHello(server.port());
    const std::string hello = clientHelloBytes();
    ASSERT_TRUE(helloOnly.sendBytes(hello));
    // Five bytes leave the server in the middle of a hello, waiting for the rest.
    ASSERT_TRUE(partialHello.sendBytes(hello.substr(0, 5)));
    // While they hang, others are served.
    EXPECT_EQ(rawLogin(server.port(), "alice"), "result 0");
    // Five seconds leave ample room above the idle time-out of one second.
    for (RawBillingClient* c : {&silent, &helloOnly, &partialHello})
        EXPECT_TRUE(c->closedByServer(5s));
    EXPECT_EQ(rawLogin(server.port(), "code-3"), "result -3");
}

TEST_F(RobustnessTest, ManyConcurrentClientsAndNoLeakedConnections) {
    const int baseline = server.openDescriptors();
    constexpr int kClients = 24;
    // Sized before the threads start, so each thread writes an element of its own without a lock,
    // and the results are read only after every join.
    std::vector<std::string> results(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { results[i] = rawLogin(server.port(), "alice"); });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "result 0");
    // Dropped and finished clients must give their sockets back: after many rounds of
    // abandoned connections the server still accepts and answers.
    for (int round = 0; round < 3; ++round) {
        // Destroyed at the end of each round, which closes its 50 connections. Even if the server
        // still counted all 150 of them and the 24 clients before, that would stay below the 200
        // allowed for one address.
        std::vector<std::unique_ptr<RawBillingClient>> abandoned;
        for (int i = 0; i < 50; ++i)
            abandoned.push_back(std::make_unique<RawBillingClient>(server.port()));
    }
    EXPECT_EQ(rawLogin(server.port(), "nobody"), "result 0");
    // Every socket goes back: closed clients at once, the rest by the idle time-out.
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The server notices closed sockets a little later than the client closes them, so the count
    // is polled until the deadline.
    while (server.openDescriptors() > baseline && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.openDescriptors(), baseline);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.log().find("secret"), std::string::npos);
}

} // namespace

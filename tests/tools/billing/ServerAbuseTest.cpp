// The billing server against clients that try to keep others from logging in: floods of
// wrong passwords, pipelined requests, connections that trickle one byte at a time, and
// more connections from one address than it may hold.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

using namespace std::chrono_literals;

// The answers of one connection, as "11:-11", "2" (a pong) and so on, in arrival order.
std::vector<std::string> readAnswers(RawBillingClient& client, std::size_t count) {
    std::vector<std::string> answers;
    std::string answer;
    while (answers.size() < count && client.readMessage(answer, 5s)) {
        std::int32_t result = 0;
        answers.push_back(loginResultCode(answer, result) ? "11:" + std::to_string(result)
                                                          : std::to_string(answer[0]));
    }
    return answers;
}

TEST(ServerAbuse, LoginSucceedsWhileAnotherClientFloodsWrongPasswords) {
    // The real cost of a hash: 2000 of them in a row would take a minute or more.
    BillingServerProcess server(accountSection("alice", "secret", "", kDefaultPasswordIterations));
    RawBillingClient flood(server.port());
    std::string problem;
    ASSERT_TRUE(flood.keyExchange(problem)) << problem;
    std::string requests;
    for (int i = 0; i < 2000; ++i)
        requests += flood.sealMessage(loginRequestBytes("alice", "wrong", 3));
    ASSERT_TRUE(flood.sendBytes(requests));
    std::this_thread::sleep_for(200ms); // the flood has the server's attention first

    // Served after at most a hash or two of the flood's. The wait allowed is generous, as
    // hashing is several times slower in sanitizer builds on a busy machine, yet far below
    // what the flood would cost if it were served first. The logins come from addresses of
    // their own: the flood's address is soon over its limit of failed logins.
    constexpr auto kWait = 20s;
    EXPECT_EQ(rawLogin(server.port(), "alice", "secret", kWait, loopbackAddress(1)), "result 0");
    EXPECT_EQ(rawLogin(server.port(), "mallory", "secret", kWait, loopbackAddress(2)),
              "result -11");
    // The flood is answered too, one request after the other.
    EXPECT_EQ(readAnswers(flood, 2), (std::vector<std::string>{"11:-11", "11:-11"}));
}

TEST(ServerAbuse, PipelinedRequestsAreAnsweredInOrder) {
    BillingServerProcess server(standardAccounts());
    RawBillingClient client(server.port());
    std::string problem;
    ASSERT_TRUE(client.keyExchange(problem)) << problem;
    const std::string ping = std::string("\x01", 1) + bigEndian32(7) + bigEndian32(9);
    ASSERT_TRUE(client.sendBytes(client.sealMessage(loginRequestBytes("alice", "wrong", 3)) +
                                 client.sealMessage(ping) +
                                 client.sealMessage(loginRequestBytes("code-12", "secret", 3)) +
                                 client.sealMessage(loginRequestBytes("nobody-here", "x", 3)) +
                                 client.sealMessage(loginRequestBytes("alice", "secret", 3))));
    EXPECT_EQ(readAnswers(client, 5),
              (std::vector<std::string>{"11:-11", "2", "11:-12", "11:-11", "11:0"}));
}

TEST(ServerAbuse, TricklingConnectionsFromOneAddressDoNotLockOthersOut) {
    BillingServerProcess::Options options;
    options.idleTimeoutSeconds = 30; // a byte every 200 ms would keep a client for ever
    options.loginDeadlineSeconds = 1;
    options.maxClients = 12;
    options.maxClientsPerAddress = 6;
    BillingServerProcess server(standardAccounts(), options);

    // A hello, then a key-exchange value that never ends.
    const std::string hello = clientHelloBytes();
    const std::string trickle = hello + bigEndian32(1000) + std::string(1000, '1');
    std::vector<std::unique_ptr<RawBillingClient>> tricklers;
    for (int i = 0; i < 10; ++i)
        tricklers.push_back(std::make_unique<RawBillingClient>(server.port()));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (std::size_t at = 0; at < trickle.size() && !stop; ++at) {
            for (auto& client : tricklers)
                client->sendBytes(trickle.substr(at, 1));
            std::this_thread::sleep_for(200ms);
        }
    });

    // Logins from the same address get in once the deadline has cleared the tricklers.
    std::string result;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (result != "result 0" && std::chrono::steady_clock::now() < end) {
        result = rawLogin(server.port(), "alice");
        if (result != "result 0")
            std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(result, "result 0");
    for (auto& client : tricklers)
        EXPECT_TRUE(client->closedByServer(2s));
    stop = true;
    sender.join();
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_NE(log.find("clients from its address"), std::string::npos) << log;
    EXPECT_NE(log.find("no login request within 1 s"), std::string::npos) << log;
    EXPECT_EQ(log.find("already serving 12 clients"), std::string::npos) << log;
}

} // namespace

// The billing server against attackers at many addresses at once: idle connections that
// fill every slot, floods of wrong passwords that would queue ahead of a player's login, and
// password guessing from one address over many connections. Each address is a loopback
// address of its own (all of 127/8 reaches the server).
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/PasswordHash.h"

namespace {

using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<RawBillingClient>>;

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Connections that key-exchange and stay, from `addresses` addresses with `each` connections.
Clients exchangedClients(int port, int firstAddress, int addresses, int each) {
    Clients clients;
    for (int a = 0; a < addresses; ++a) {
        for (int c = 0; c < each; ++c) {
            auto client =
                std::make_unique<RawBillingClient>(port, loopbackAddress(firstAddress + a));
            std::string problem;
            EXPECT_TRUE(client->keyExchange(problem)) << problem;
            clients.push_back(std::move(client));
        }
    }
    return clients;
}

TEST(ServerFairness, IdleConnectionsFromManyAddressesMakeRoomForAPlayer) {
    BillingServerProcess::Options options;
    options.maxClients = 32;
    options.maxClientsPerAddress = 4;
    BillingServerProcess server(standardAccounts(), options);

    // 17 addresses with as many connections as each may hold: more than the server serves.
    constexpr int kAddresses = 17;
    constexpr int kEach = 4;
    Clients idle;
    for (int a = 1; a <= kAddresses; ++a) {
        for (int c = 0; c < kEach; ++c) {
            idle.push_back(std::make_unique<RawBillingClient>(server.port(), loopbackAddress(a)));
            ASSERT_TRUE(idle.back()->connected());
        }
    }
    EXPECT_EQ(rawLogin(server.port(), "alice", "secret", 5s, loopbackAddress(100)), "result 0");

    // Each newcomer past the 32nd, the player included, took exactly one idle slot.
    int closed = 0;
    for (auto& client : idle)
        closed += client->closedByServer(20ms) ? 1 : 0;
    EXPECT_EQ(closed, kAddresses * kEach - options.maxClients + 1);
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, "evicting 127.0.0."), static_cast<std::size_t>(closed)) << log;
    EXPECT_EQ(log.find("refusing"), std::string::npos) << log;
}

TEST(ServerFairness, EvictionTakesTheOldestIdleConnectionOfTheBusiestAddress) {
    BillingServerProcess::Options options;
    options.maxClients = 10;
    options.maxClientsPerAddress = 4;
    BillingServerProcess server(standardAccounts(), options);

    // Address 1 holds four connections, the oldest logged in; addresses 2 and 3 hold three.
    RawBillingClient loggedIn(server.port(), loopbackAddress(1));
    std::string problem;
    ASSERT_TRUE(loggedIn.keyExchange(problem)) << problem;
    ASSERT_EQ(loginOn(loggedIn, "alice", "secret"), "result 0");
    Clients idle;
    for (int a : {1, 1, 1, 2, 2, 2, 3, 3, 3})
        idle.push_back(std::make_unique<RawBillingClient>(server.port(), loopbackAddress(a)));

    RawBillingClient newcomer(server.port(), loopbackAddress(4));
    ASSERT_TRUE(newcomer.keyExchange(problem)) << problem;
    EXPECT_EQ(loginOn(newcomer, "nobody", "secret"), "result 0");
    EXPECT_TRUE(idle[0]->closedByServer(2s)) << "the oldest idle connection of address 1";
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_FALSE(idle[i]->closedByServer(20ms)) << "connection " << i;
    EXPECT_EQ(loginOn(loggedIn, "alice", "secret"), "result 0");

    // Once every connection has asked to log in, a newcomer is refused and nobody evicted.
    for (std::size_t i = 1; i < idle.size(); ++i) {
        ASSERT_TRUE(idle[i]->keyExchange(problem)) << problem;
        ASSERT_TRUE(idle[i]->sendMessage(loginRequestBytes("silent", "secret", 3)));
    }
    // The silent account never answers: the server's log tells when they have all asked.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (countOf(server.log(), "staying silent") < idle.size() - 1 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    RawBillingClient refused(server.port(), loopbackAddress(5));
    EXPECT_TRUE(refused.closedByServer(5s));
    EXPECT_EQ(loginOn(loggedIn, "alice", "secret"), "result 0");
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_EQ(countOf(log, "evicting "), 1u) << log;
    EXPECT_NE(log.find("evicting " + loopbackAddress(1) + ":"), std::string::npos) << log;
    EXPECT_NE(log.find("refusing " + loopbackAddress(5) + ":"), std::string::npos) << log;
}

TEST(ServerFairness, PlayerIsCheckedAfterAFewChecksOfAFloodFromManyAddresses) {
    BillingServerProcess::Options options;
    // One hashing thread at the real cost: every check the player waits for shows in the
    // log, and the flood queues far more of them than the player should wait for.
    options.checkThreads = 1;
    options.failedLoginBurst = 1000000; // the checks' order alone is under test
    BillingServerProcess server(accountSection("alice", "secret", "", kDefaultPasswordIterations) +
                                    accountSection("bob", "secret", "", kDefaultPasswordIterations),
                                options);

    // 8 addresses x 4 connections, each with a row of wrong passwords queued behind its
    // first: 32 checks wait at any time.
    constexpr int kAddresses = 8;
    constexpr int kEach = 4;
    Clients flood = exchangedClients(server.port(), 1, kAddresses, kEach);
    RawBillingClient player(server.port(), loopbackAddress(100));
    std::string problem;
    ASSERT_TRUE(player.keyExchange(problem)) << problem;
    for (auto& client : flood) {
        std::string requests;
        for (int i = 0; i < 20; ++i)
            requests += client->sealMessage(loginRequestBytes("alice", "wrong", 3));
        ASSERT_TRUE(client->sendBytes(requests));
    }
    const std::string floodLine = "login user 'alice'";
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Once every flooding address has had its first turn, a newcomer goes next.
    while (countOf(server.log(), floodLine) <= kAddresses && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);

    const std::size_t before = countOf(server.log(), floodLine);
    EXPECT_EQ(loginOn(player, "bob", "secret", 60s), "result 0");
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    const std::size_t answered = log.find("login user 'bob'");
    ASSERT_NE(answered, std::string::npos) << log;
    // The check running when the player asked, and at most one that finished while the
    // request was on its way; served in arrival order the player would wait for 31.
    EXPECT_LE(countOf(log.substr(0, answered), floodLine) - before, 2u) << log;
}

TEST(ServerFairness, FailedLoginsAreLimitedPerAddress) {
    BillingServerProcess::Options options;
    options.failedLoginBurst = 3;
    options.failedLoginIntervalSeconds = 3600; // nothing is forgiven during the test
    BillingServerProcess server(standardAccounts(), options);
    const std::string guesser = loopbackAddress(1);
    const std::string player = loopbackAddress(2);

    // Six connections of one address ask at once: a guesser's burst is checked and the rest
    // refused, while players behind one address all get in, however many at once.
    const auto loginsAtOnce = [&](int address, const std::string& password) {
        Clients clients = exchangedClients(server.port(), address, 1, 6);
        for (auto& client : clients)
            EXPECT_TRUE(client->sendMessage(loginRequestBytes("alice", password, 3)));
        std::vector<std::int32_t> results;
        for (auto& client : clients) {
            std::string answer;
            std::int32_t result = 1;
            if (client->readMessage(answer, 10s) && loginResultCode(answer, result))
                results.push_back(result);
        }
        return results;
    };
    EXPECT_EQ(loginsAtOnce(1, "guess"), std::vector<std::int32_t>(6, -11));
    EXPECT_EQ(loginsAtOnce(2, "secret"), std::vector<std::int32_t>(6, 0));
    const struct {
        std::string address;
        std::string user;
        std::string password;
        std::string expected;
    } steps[] = {
        {guesser, "alice", "guess", "result -11"},  {guesser, "mallory", "guess", "result -11"},
        {guesser, "alice", "secret", "result -11"}, // the right one, too late
        {player, "alice", "secret", "result 0"},    {player, "alice", "typo", "result -11"},
        {player, "alice", "secret", "result 0"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(rawLogin(server.port(), step.user, step.password, 5s, step.address),
                  step.expected)
            << step.address << " " << step.user << " " << step.password;

    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    // Three checks of the guesser's and one of the player's failed.
    EXPECT_EQ(countOf(log, ": wrong password, result -11"), 4u) << log;
    EXPECT_EQ(countOf(log, "login user 'alice' game 3 sequence 0: result 0"), 8u) << log;
    EXPECT_EQ(countOf(log, "refusing logins from "), 1u) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("refusing logins from " + guesser +
                                                  " without a password check: more than 3 ")))
        << log;
    for (const char* secret : {"guess", "typo", "secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace

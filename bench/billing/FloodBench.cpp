// How long a player's login takes while wrong passwords pour in from 64 addresses, at the
// shipped hashing cost. The goal is under a second.
//
// 64 loopback addresses (127.0.2.x) hold two connections each; every connection sends a
// wrong password, waits for the answer and sends the next, at most 20 a second. Meanwhile
// players log in one after the other, each from an address of its own (127.0.3.x), and each
// login is timed from connecting to the answer. Two runs: with the shipped limit on failed
// logins (timed while the flood's addresses still have failures left, and again once they
// are over the limit), and without it, where only the checks' turns by address keep the
// player from waiting behind the flood.
//
// A plain timing program: run it from a release build on a quiet machine; clients and
// server share the cores, and other work on the machine lengthens the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/billing/BillingServerThread.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFloodAddresses = 64;
constexpr int kConnectionsPerAddress = 2;
constexpr auto kFloodPause = 50ms; // after each answer: 20 requests a second per connection
constexpr auto kWarmUp = 3s;
constexpr int kPlayerLogins = 15;
constexpr auto kBetweenPlayers = 300ms;
// Two cores check some 20 wrong passwords a second, not far above the 11 a second the
// shipped limit forgives 64 addresses: the flood reaches its limit only after a minute or so.
constexpr auto kLimitWait = std::chrono::seconds(240);

// 127.0.2.1 and on for the flood, 127.0.3.1 and on for players.
std::string floodAddress(int n) {
    return loopbackAddress(0x200 + n);
}
std::string playerAddress(int n) {
    return loopbackAddress(0x300 + n);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct FloodCounts {
    std::atomic<long> answers{0};
    std::atomic<long> failures{0}; // connections that broke or were not answered
};

void floodConnection(int port, const std::string& source, const std::atomic<bool>& stop,
                     FloodCounts& counts) {
    RawBillingClient client(port, source);
    std::string problem;
    if (!client.connected() || !client.keyExchange(problem)) {
        ++counts.failures;
        return;
    }
    const std::string request = loginRequestBytes("alice", "wrong", 3);
    std::string answer;
    while (!stop) {
        if (!client.sendMessage(request) || !client.readMessage(answer, 60s)) {
            ++counts.failures;
            return;
        }
        ++counts.answers;
        std::this_thread::sleep_for(kFloodPause);
    }
}

// Times kPlayerLogins players' logins against the running flood and prints the figures;
// returns the flood's answers per second meanwhile.
double timePlayers(int port, const char* phase, FloodCounts& counts, int& nextPlayer) {
    const long answersBefore = counts.answers;
    const auto phaseStart = Clock::now();
    std::vector<double> times;
    int failedPlayers = 0;
    for (int i = 0; i < kPlayerLogins; ++i) {
        const auto start = Clock::now();
        const std::string result =
            rawLogin(port, "alice", "secret", 30s, playerAddress(nextPlayer++));
        if (result == "result 0")
            times.push_back(ms(Clock::now() - start));
        else
            ++failedPlayers;
        std::this_thread::sleep_for(kBetweenPlayers);
    }
    const double floodRate = static_cast<double>(counts.answers - answersBefore) /
                             std::chrono::duration<double>(Clock::now() - phaseStart).count();
    std::sort(times.begin(), times.end());
    std::printf("  %s: flood answered %.0f wrong passwords/s; ", phase, floodRate);
    if (times.empty())
        std::printf("no player logged in (%d failed)\n", failedPlayers);
    else
        std::printf("player login (connect to answer) median %.0f ms, max %.0f ms over %zu, %d "
                    "failed\n",
                    times[times.size() / 2], times.back(), times.size(), failedPlayers);
    return floodRate;
}

void run(const char* title, int failedLoginBurst) {
    std::string accounts =
        "[alice]\npassword = " + makePasswordHash("secret", kDefaultPasswordIterations) + "\n";
    ServerConfig config = ServerConfig::load(SHIPPED_SERVER_CONFIG);
    config.maxClients = 1000;
    config.failedLoginBurst = failedLoginBurst;
    const BillingServerThread server(accounts, config);

    std::atomic<bool> stop{false};
    FloodCounts counts;
    std::vector<std::thread> flood;
    for (int a = 1; a <= kFloodAddresses; ++a) {
        for (int c = 0; c < kConnectionsPerAddress; ++c)
            flood.emplace_back(floodConnection, server.port(), floodAddress(a), std::cref(stop),
                               std::ref(counts));
    }
    std::printf("%s (%d addresses x %d connections):\n", title, kFloodAddresses,
                kConnectionsPerAddress);
    std::this_thread::sleep_for(kWarmUp);
    int nextPlayer = 1;
    const double checkedRate =
        timePlayers(server.port(), "while every failure is checked", counts, nextPlayer);

    // With the limit, the flood's addresses use up their failures (sooner on more cores);
    // from then on most of its requests are answered without a check, many times faster than
    // checks could answer them.
    if (failedLoginBurst < 1000) {
        const auto giveUp = Clock::now() + kLimitWait;
        bool limited = false;
        while (!limited && Clock::now() < giveUp) {
            const long before = counts.answers;
            std::this_thread::sleep_for(1s);
            limited = static_cast<double>(counts.answers - before) > 5 * checkedRate;
        }
        if (limited)
            timePlayers(server.port(), "once the flood is over its limit", counts, nextPlayer);
        else
            std::printf("  the flood did not reach its limit within %lld s\n",
                        static_cast<long long>(kLimitWait.count()));
    }
    stop = true;
    for (std::thread& t : flood)
        t.join();
    if (counts.failures > 0)
        std::printf("  %ld flood connections broke\n", counts.failures.load());
}

} // namespace

int main() {
    std::printf("%u cores; PBKDF2 at %d iterations\n",
                std::max(1u, std::thread::hardware_concurrency()), kDefaultPasswordIterations);
    run("shipped limit on failed logins", kDefaultFailedLoginBurst);
    run("no limit on failed logins (checks' turns by address alone)", 1000000);
    return 0;
}

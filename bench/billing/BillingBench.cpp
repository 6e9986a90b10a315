// The billing server's login throughput and answer times at the shipped hashing cost.
//
// Throughput: logins per second with 4 and 16 concurrent clients, each doing a whole login
// (connect, key exchange, request, answer), reported against the machine's limit: the
// number of processor cores times the rate of one password hash. Clients and server share
// the cores, as they would on one test machine.
//
// Answer times: a wrong password for a known user against any password for an unknown
// user, timed from the request to the answer on an established connection; the two should
// differ by no more than noise.
//
// A plain timing program: run it from a release build on a quiet machine; it prints the
// load average before and after, since other work on the machine lowers the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/billing/LoginRate.h"
#include "tests/tools/billing/BillingServerThread.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = kDefaultPasswordIterations;
constexpr auto kThroughputRun = std::chrono::seconds(10);
constexpr auto kHashRun = std::chrono::seconds(3);
constexpr int kTimingRounds = 30;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

BillingServerThread startServer() {
    std::string accounts;
    for (const char* user : {"alice", "bob", "carol"})
        accounts += "[" + std::string(user) +
                    "]\npassword = " + makePasswordHash("secret", kIterations) + "\n";
    ServerConfig config = ServerConfig::load(SHIPPED_SERVER_CONFIG);
    config.maxClients = 1000;
    // Every client of the benchmark comes from 127.0.0.1, and the answer times are taken
    // from wrong passwords that must all be checked.
    config.maxClientsPerAddress = 999;
    config.failedLoginBurst = 1000000;
    return BillingServerThread(accounts, config);
}

// Hashes per second with one hashing thread per core and nothing else of ours running: what
// the server could reach at best under the machine's present load.
double parallelHashesPerSecond(unsigned threads) {
    const std::string stored = makePasswordHash("secret", kIterations);
    std::atomic<long> hashes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            while (!stop) {
                verifyPassword("secret", stored);
                ++hashes;
            }
        });
    }
    std::this_thread::sleep_for(kHashRun);
    stop = true;
    for (std::thread& t : workers)
        t.join();
    return static_cast<double>(hashes) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

double loginsPerSecond(const BillingServerThread& server, int clients, long& failures) {
    return measureLoginRate(
        clients, kThroughputRun,
        [&server](long) { return rawLogin(server.port(), "alice") == "result 0"; }, failures);
}

// Median times from sending a login request to its answer, over one established connection,
// for a wrong password of a known user and for an unknown user. The two alternate, so that
// a change in the machine's load weighs on both alike.
bool answerMilliseconds(const BillingServerThread& server, double& known, double& unknown) {
    RawBillingClient client(server.port());
    std::string problem;
    if (!client.keyExchange(problem)) {
        std::fprintf(stderr, "key exchange failed: %s\n", problem.c_str());
        return false;
    }
    std::vector<double> times[2];
    for (int i = 0; i < 2 * kTimingRounds; ++i) {
        const bool isKnown = i % 2 == 0;
        std::string answer;
        const auto start = Clock::now();
        if (!client.sendMessage(
                loginRequestBytes(isKnown ? "alice" : "nobody-at-all", "wrong", 3)) ||
            !client.readMessage(answer, std::chrono::seconds(10)))
            return false;
        times[isKnown ? 0 : 1].push_back(ms(Clock::now() - start));
    }
    known = median(times[0]);
    unknown = median(times[1]);
    return true;
}

} // namespace

int main() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double limit = printHashingLimit(kIterations, cores).loginsPerSecond;

    const BillingServerThread server = startServer();
    for (int clients : {4, 16}) {
        long failures = 0;
        const double rate = loginsPerSecond(server, clients, failures);
        const double parallel = parallelHashesPerSecond(cores);
        std::printf("%2d clients: %6.1f logins/s = %.2f x limit; %u hashing threads alone just "
                    "after: %.1f/s, so %.2f x that (%ld failed logins)\n",
                    clients, rate, rate / limit, cores, parallel, rate / parallel, failures);
    }

    double known = 0;
    double unknown = 0;
    if (answerMilliseconds(server, known, unknown)) {
        std::printf("answer time, wrong password of a known user: median %.2f ms\n", known);
        std::printf("answer time, unknown user:                   median %.2f ms (ratio %.2f)\n",
                    unknown, unknown / known);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}

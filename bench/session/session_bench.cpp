// Timing of the login path: one login through the probe's code (engine, channel, codec,
// transport) against the reference server on loopback, the share of the two modular
// exponentiations in it, and the server's logins per second with concurrent clients.
// A plain timing program: run it from a release build, it prints one table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launcher/session/cce.h"
#include "launcher/transport/tp_keyex.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-probe/LoginProbe.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/BillingServer.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

// A floating-point count keeps the fraction: 1500 microseconds become 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty. With an
// even count the upper of the two middle values is taken: for 200 values that is index 100, the
// 101st smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs a billing server with one account on a thread of this process, for as long as the object
// lives. The iteration count goes into the account's password hash, which makes the cost of the
// server's password check the quantity a caller varies.
class Server {
public:
    explicit Server(int iterations) {
        m_accounts =
            AccountStore::parse("[alice]\npassword = " + makePasswordHash("secret", iterations) +
                                    "\ntoken = T0K\nbilling = 5\ngameid = Hero 0\n",
                                "bench");
        ServerConfig config = ServerConfig::load(SHIPPED_SERVER_CONFIG);
        // Port 0 lets the system pick a free port. The clients learn the real one from port(),
        // which holds what listen() returned.
        config.port = 0;
        config.maxClients = 1000;
        m_server = std::make_unique<BillingServer>(config, m_accounts, [](const std::string&) {});
        // Listening starts before the thread does, so a client may connect as soon as the
        // constructor has returned.
        m_port = m_server->listen();
        m_thread = std::thread([this] { m_server->run(m_stop); });
    }
    ~Server() {
        // The thread works on m_server and m_stop, so it has to end before the members are
        // destroyed. Destroying a std::thread that is still joinable would also terminate the
        // program.
        m_stop = true;
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    AccountStore m_accounts;
    std::unique_ptr<BillingServer> m_server;
    std::atomic<bool> m_stop{false};
    int m_port = 0;
    std::thread m_thread;
};

// Logs in one after another over a single server, whose start and password hashing stay outside
// the timed part. The first failed login ends the series before its line is printed, so a printed
// median covers successful logins only.
void probeLogins(int iterations, int rounds) {
    Server server(iterations);
    ProbeRequest request;
    request.host = "127.0.0.1";
    request.port = static_cast<std::uint16_t>(server.port());
    request.user = "alice";
    request.password = "secret";
    request.gameCode = 3;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const ProbeOutcome outcome = runLoginProbe(request);
        times.push_back(ms(Clock::now() - start));
        if (!outcome.answered || outcome.answer.result != 0) {
            std::fprintf(stderr, "login failed: %s\n", outcome.problem.c_str());
            return;
        }
    }
    std::printf("probe login, server PBKDF2 %6d iterations: median %7.2f ms (min %.2f, max "
                "%.2f, %d logins)\n",
                iterations, median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), rounds);
}

// The client's two exponentiations: X = G^x mod P and S = Y^x mod P, 160-bit x.
double modexpPair(int rounds) {
    const char* p = TP_KEYEX_DEFAULT_P;
    char y[1024];
    char secret[64];
    // This first secret only yields y, which plays the other side's public value. It is made once,
    // outside the timing.
    keyex_make_secret(secret, sizeof secret);
    keyex_modexp_hex("2", p, secret, y, sizeof y);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        char x[1024];
        char s[1024];
        // Each round takes a fresh secret before the clock starts, so the time covers the two
        // exponentiations together and not the making of the secret.
        keyex_make_secret(secret, sizeof secret);
        const auto start = Clock::now();
        keyex_modexp_hex("2", p, secret, x, sizeof x);
        keyex_modexp_hex(y, p, secret, s, sizeof s);
        times.push_back(ms(Clock::now() - start));
    }
    return median(times);
}

// What a login costs besides the network: the engine's start and stop, and the server's
// password check.
void fixedCosts(int rounds) {
    std::vector<double> engine;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        cce::Instance().Init();
        cce::Instance().Shutdown();
        engine.push_back(ms(Clock::now() - start));
    }
    std::printf("engine Init + Shutdown: median %.3f ms\n", median(engine));
    // These are the two iteration counts main() also gives to probeLogins, so each check can be
    // set against the login time measured with the same hash cost.
    for (int iterations : {1000, kDefaultPasswordIterations}) {
        // Hashing the password costs iterations too, so it is done once before the timed checks.
        const std::string hash = makePasswordHash("secret", iterations);
        std::vector<double> check;
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            verifyPassword("secret", hash);
            check.push_back(ms(Clock::now() - start));
        }
        std::printf("server password check, PBKDF2 %6d iterations: median %.3f ms\n", iterations,
                    median(check));
    }
}

// Each client thread repeats complete logins until the time is up, and the count of successes
// divided by the seconds is the rate: 100 logins in 3 seconds print as 33.3.
void serverThroughput(int iterations, int clients, std::chrono::seconds duration) {
    Server server(iterations);
    std::atomic<long> logins{0};
    std::atomic<long> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            // The flag is looked at only between logins, so a thread finishes the attempt it has
            // begun before it ends.
            while (!stop) {
                // A new client for each attempt, so every counted login includes its own key
                // exchange.
                RawBillingClient client(server.port());
                std::string problem;
                std::string answer;
                // The chain stops at the first step that fails, and the attempt then counts once
                // as a failure, whichever step it was.
                if (client.keyExchange(problem) &&
                    client.sendMessage(loginRequestBytes("alice", "secret", 3)) &&
                    client.readMessage(answer, std::chrono::seconds(10)))
                    ++logins;
                else
                    ++failures;
            }
        });
    }
    std::this_thread::sleep_for(duration);
    stop = true;
    // After the joins the counters no longer change, and no client is left when the server,
    // declared first and so destroyed last, shuts down.
    for (std::thread& t : threads)
        t.join();
    std::printf("server, PBKDF2 %6d iterations, %2d concurrent clients: %7.1f logins/s (%ld "
                "failures)\n",
                iterations, clients, static_cast<double>(logins) / duration.count(),
                failures.load());
}

} // namespace

// Goes from the parts to the whole: the arithmetic alone, the fixed costs, single logins, then
// concurrent ones. The four throughput runs take at least 3 seconds each, so 12 in all.
int main() {
    const double pair = modexpPair(200);
    std::printf("client's two modular exponentiations (1024-bit P, 160-bit x): median %.3f ms\n",
                pair);
    fixedCosts(50);
    probeLogins(1000, 100);
    probeLogins(kDefaultPasswordIterations, 30);
    for (int clients : {1, 4, 16})
        serverThroughput(1000, clients, std::chrono::seconds(3));
    serverThroughput(kDefaultPasswordIterations, 4, std::chrono::seconds(3));
    return 0;
}

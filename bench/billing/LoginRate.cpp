/*
 * Runs client threads against a login callback for a set time and turns their counts into a rate,
 * and works out the rate that password hashing alone would allow. printHashingLimit takes the load
 * average before it times the hash, so its own hashing does not show in the load it prints. The
 * client threads share two atomic counters and the stop flag.
 */
#include "bench/billing/LoginRate.h"

#include "tools/billing-server/PasswordHash.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

double measureLoginRate(int clients, std::chrono::steady_clock::duration run,
                        const std::function<bool(long n)>& login, long& failures) {
    using Clock = std::chrono::steady_clock;
    std::atomic<long> logins{0};
    std::atomic<long> failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // c is copied because the loop changes it while threads start; login is shared and must
        // stand calls from several threads at once.
        threads.emplace_back([&, c] {
            for (long n = c; !stop; n += clients) {
                if (login(n))
                    ++logins;
                else
                    ++failed;
            }
        });
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(run);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Assigned, not added: whatever count the caller passed in is overwritten.
    failures = failed;
    return static_cast<double>(logins) /
           std::chrono::duration<double>(Clock::now() - start).count();
}

double medianHashMilliseconds(int iterations) {
    using Clock = std::chrono::steady_clock;
    const std::string stored = makePasswordHash("secret", iterations);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        verifyPassword("secret", stored);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Of 15 sorted samples, index 7 is the middle one.
    return times[times.size() / 2];
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

HashingLimit printHashingLimit(int iterations, unsigned cores) {
    std::printf("load average before: %s; %u cores\n", loadAverage().c_str(), cores);
    const double hash = medianHashMilliseconds(iterations);
    // At 50 ms a hash, 4 cores give 4 * 1000 / 50 = 80 logins a second.
    const double limit = cores * 1000.0 / hash;
    std::printf("one PBKDF2 hash, %d iterations: %.2f ms; limit %u x %.1f/s = %.1f logins/s\n",
                iterations, hash, cores, 1000.0 / hash, limit);
    return {hash, limit};
}

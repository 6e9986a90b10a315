#pragma once

#include <chrono>
#include <functional>
#include <string>

// Logins per second from `clients` threads logging in one after the other for `run`.
// `login(n)` makes one login and says whether it was accepted; client c is handed the numbers
// c, c + clients, c + 2 * clients, ... Logins that finish after the stop signal ran inside the
// measured time as well. The refused ones are counted into `failures`.
double measureLoginRate(int clients, std::chrono::steady_clock::duration run,
                        const std::function<bool(long n)>& login, long& failures);

// The median time of one password check at `iterations` in milliseconds: the login rate's
// yardstick, since hashing is what bounds it.
double medianHashMilliseconds(int iterations);

// The machine's load average over 1, 5 and 15 minutes, for a benchmark's report.
std::string loadAverage();

// The time of one password check, and the logins per second the cores could hash at most,
// which the rates are reported against.
struct HashingLimit {
    double hashMilliseconds = 0;
    double loginsPerSecond = 0;
};
// Measures it at `iterations` on `cores` and prints it after the machine's load.
HashingLimit printHashingLimit(int iterations, unsigned cores);

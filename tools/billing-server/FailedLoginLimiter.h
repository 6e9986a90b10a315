#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

// Failed logins per client address over time, as a token bucket: an address may fail
// `burst` times in a row, then once more every `interval`. Past that its logins are refused
// without a password check, so a guesser gains nothing by asking faster and costs the
// server no hashing; a correct password from an address under the limit still gets in.
//
// Checks still running might all fail, so an address does not start more checks at once
// than it has failures left: further logins wait for a verdict (many players behind one
// address logging in together are slowed, never refused), and many connections from one
// address cannot overshoot the burst.
class FailedLoginLimiter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Admission {
        Check,  // check the password now, and report the outcome with `checked`
        Wait,   // ask again after the next verdict for this address
        Refuse, // answer as for a wrong password, without a check
    };

    struct Decision {
        Admission admission = Admission::Check;
        // On a refusal: whether to log it now, and how many refusals of this address went
        // unlogged before it (the log says so once per address per `kLogInterval`).
        bool log = false;
        long refusedBefore = 0;
    };

    // While an address stays over the limit, its refusals are logged this often at most.
    static constexpr auto kLogInterval = std::chrono::seconds(60);

    FailedLoginLimiter(int burst, std::chrono::seconds interval);

    // Whether a login from `address` may have its password checked now.
    Decision admit(std::uint32_t address, Clock::time_point now);
    void checked(std::uint32_t address, bool failed, Clock::time_point now);

    // Addresses remembered: those with failures not yet forgiven or checks running.
    std::size_t trackedAddresses() const { return m_addresses.size(); }

private:
    struct Address {
        // When every failure so far will have been forgiven; the bucket is full from then.
        Clock::time_point forgivenAt{};
        int running = 0;
        bool everLogged = false;
        Clock::time_point loggedAt{};
        long unlogged = 0;
    };

    void forgetForgiven(Clock::time_point now);

    Clock::duration m_interval;
    Clock::duration m_allowance; // burst × interval
    std::unordered_map<std::uint32_t, Address> m_addresses;
    std::size_t m_sweepAt = 1024;
};

#pragma once

#include "platform/FileHandle.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/billing-server/AddressRoundRobin.h"

// A password check: the password as it arrived and the stored hash to compare it with (the
// dummy hash for an unknown user, which no password matches).
struct PasswordCheck {
    std::string password; // GBK bytes from the client
    std::string storedHash;
    bool accountKnown = false;
};

// True when the password matches and the account exists; costs one hash either way.
bool runPasswordCheck(const PasswordCheck& check);

// Wipes a password that is no longer needed, so that it does not linger in freed memory.
void forgetPassword(std::string& secret);

// Password hashing away from the network loop. A hash costs tens of milliseconds on
// purpose; done on the loop, a few of them would stall every other client's key exchange
// and answer. The loop submits checks and collects verdicts; a file descriptor becomes
// readable whenever verdicts wait, so the loop can sleep in poll() until then.
//
// Checks are taken by client address in turns (see AddressRoundRobin), not in the order they
// arrived: a flood of wrong passwords from many addresses would otherwise put every genuine
// login behind all of it.
class PasswordCheckPool {
public:
    struct Verdict {
        std::uint64_t ticket = 0;
        std::uint32_t address = 0;
        bool accepted = false;
    };

    // `threads` 0 means one per processor core.
    explicit PasswordCheckPool(unsigned threads = 0);
    // Waits for the checks that are running; queued ones are dropped.
    ~PasswordCheckPool();
    PasswordCheckPool(const PasswordCheckPool&) = delete;
    PasswordCheckPool& operator=(const PasswordCheckPool&) = delete;

    // `address` is the client's IPv4 address; one address's checks run in the order
    // submitted.
    void submit(std::uint32_t address, std::uint64_t ticket, PasswordCheck check);
    // The verdicts reached since the last call.
    std::vector<Verdict> collect();
    // Readable while verdicts wait to be collected.
    int wakeFd() const { return m_wakeFd.fd(); }
    unsigned threadCount() const { return static_cast<unsigned>(m_threads.size()); }

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::uint32_t address = 0;
        PasswordCheck check;
    };

    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    AddressRoundRobin<Job> m_jobs;
    std::vector<Verdict> m_verdicts;
    bool m_stopping = false;
    FileHandle m_wakeFd;
    std::vector<std::thread> m_threads;
};

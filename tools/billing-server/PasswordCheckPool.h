#pragma once

#include "platform/FileHandle.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/billing-server/AccountSource.h"
#include "tools/billing-server/AddressRoundRobin.h"

// How a waiting login request ends: its password matched, or did not, or it was not checked
// at all because its address failed too often of late (answered like a wrong password), or
// because the accounts could not be read (answered as a fault of the billing side).
enum class LoginVerdict { Accepted, Refused, RateLimited, AccountsUnavailable };

// A password check: the user and password as they arrived.
struct PasswordCheck {
    std::string user;     // GBK bytes from the client
    std::string password; // GBK bytes from the client
};

// The verdict with the account as it was read for this login, when there is one.
struct CheckedLogin {
    LoginVerdict verdict = LoginVerdict::Refused;
    std::optional<Account> account;
};

// Reads the account and checks the password. An unknown user costs the same hash as a known
// one (against the dummy hash, which no password matches), or the answer time alone would
// tell which user names exist.
CheckedLogin runPasswordCheck(AccountSource& accounts, const PasswordCheck& check);

// Wipes a password that is no longer needed, so that it does not linger in freed memory.
void forgetPassword(std::string& secret);

// Account reads and password hashing away from the network loop. A hash costs tens of
// milliseconds on purpose, and an account read may wait for a database; done on the loop, a
// few of them would stall every other client's key exchange and answer. The loop submits checks and
// collects verdicts; a file descriptor becomes readable whenever verdicts wait, so the loop can
// sleep in poll() until then.
//
// Checks are taken by client address in turns (see AddressRoundRobin), not in the order they
// arrived: a flood of wrong passwords from many addresses would otherwise put every genuine
// login behind all of it.
class PasswordCheckPool {
public:
    struct Verdict {
        std::uint64_t ticket = 0;
        std::uint32_t address = 0;
        CheckedLogin login;
        double seconds = 0; // the account read and the hash together
    };

    // `threads` 0 means one per processor core. `accounts` must outlive the pool.
    explicit PasswordCheckPool(AccountSource& accounts, unsigned threads = 0);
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
    // Checks submitted and not yet taken by a thread.
    std::size_t waiting();

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::uint32_t address = 0;
        PasswordCheck check;
    };

    void work();

    AccountSource& m_accounts;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    AddressRoundRobin<Job> m_jobs;
    std::vector<Verdict> m_verdicts;
    bool m_stopping = false;
    FileHandle m_wakeFd;
    std::vector<std::thread> m_threads;
};

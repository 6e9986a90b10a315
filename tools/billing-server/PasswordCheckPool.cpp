/*
 * Runs account lookups and password hashes on worker threads and hands the verdicts back to the
 * caller's loop. A submitted job waits in the per-address queue until a worker takes it; the
 * verdict then goes into a shared list and the eventfd is raised to wake the loop, which calls
 * collect. One mutex guards the queue, the verdict list and the stop flag, and is not held during
 * a check. Passwords are wiped once checked or dropped from the queue.
 */
#include "tools/billing-server/PasswordCheckPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "tools/billing-server/PasswordHash.h"

CheckedLogin runPasswordCheck(AccountSource& accounts, const PasswordCheck& check) {
    AccountLookup lookup = accounts.lookup(check.user);
    CheckedLogin checked;
    switch (lookup.outcome) {
    case AccountLookup::Outcome::Unavailable:
        checked.verdict = LoginVerdict::AccountsUnavailable;
        return checked;
    case AccountLookup::Outcome::Unknown:
        // The result is ignored on purpose: the call is there for the time it takes.
        verifyPassword(check.password, accounts.dummyPasswordHash());
        checked.verdict = LoginVerdict::Refused;
        return checked;
    case AccountLookup::Outcome::Found:
        break;
    }
    const bool matches = verifyPassword(check.password, lookup.account.passwordHash);
    checked.verdict = matches ? LoginVerdict::Accepted : LoginVerdict::Refused;
    // Moved only after the hash in it has been used. The account is also filled in for a wrong
    // password, so callers must go by the verdict.
    checked.account = std::move(lookup.account);
    return checked;
}

void forgetPassword(std::string& secret) {
    // Wipes before clearing, because clear sets the size to 0 and leaves the bytes in place. A
    // plain memset could be optimized away.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

PasswordCheckPool::PasswordCheckPool(AccountSource& accounts, unsigned threads)
    : m_accounts(accounts) {
    // hardware_concurrency may return 0 when it cannot tell, hence at least one thread.
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    m_wakeFd = FileHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_wakeFd)
        throw std::runtime_error(std::string("cannot create an event descriptor: ") +
                                 std::strerror(errno));
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

PasswordCheckPool::~PasswordCheckPool() {
    {
        // The flag is set under the mutex, so a worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear([](Job& job) { forgetPassword(job.check.password); });
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void PasswordCheckPool::submit(std::uint32_t address, std::uint64_t ticket, PasswordCheck check) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push(address, {ticket, address, std::move(check)});
    }
    // Notified after the lock is released, so the woken worker need not wait for it.
    m_wake.notify_one();
}

std::vector<PasswordCheckPool::Verdict> PasswordCheckPool::collect() {
    std::uint64_t ignored = 0;
    // Reset the descriptor before taking the verdicts: one that arrives in between makes
    // it readable again instead of being missed.
    [[maybe_unused]] const ssize_t count = ::read(m_wakeFd.fd(), &ignored, sizeof ignored);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Verdict> verdicts;
    // The swap keeps the lock short and leaves an empty list; with no verdicts waiting the caller
    // gets an empty vector.
    verdicts.swap(m_verdicts);
    return verdicts;
}

std::size_t PasswordCheckPool::waiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.size();
}

void PasswordCheckPool::work() {
    while (true) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Stopping is tested before the queue, so a worker ends even if jobs are left.
            if (m_stopping)
                return;
            // The wait has just shown the queue is not empty and the lock is still held, so there
            // is a job to take.
            job = std::move(*m_jobs.pop());
        }
        // No exception leaves the thread: a check that could not run refuses the login.
        const auto started = std::chrono::steady_clock::now();
        CheckedLogin login;
        try {
            login = runPasswordCheck(m_accounts, job.check);
        } catch (...) {
            // A default CheckedLogin is Refused and has no account.
            login = CheckedLogin();
        }
        forgetPassword(job.check.password);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_verdicts.push_back({job.ticket, job.address, std::move(login), took.count()});
        }
        // Written after the verdict is stored, so a loop woken by it finds the verdict there.
        // Several writes may merge into one wake-up, and collect takes all that wait.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t count = ::write(m_wakeFd.fd(), &one, sizeof one);
    }
}

#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/billing-server/AccountSource.h"
#include "tools/billing-server/ClientSession.h"
#include "tools/billing-server/FailedLoginLimiter.h"
#include "tools/billing-server/KeyExchangeGroup.h"
#include "tools/billing-server/PasswordCheckPool.h"
#include "tools/billing-server/ServerConfig.h"
#include "tools/billing-server/ServerMetrics.h"

// The billing server's network loop: one thread, one poll over the listening socket, every
// client and the password-check pool, non-blocking sockets throughout. Account reads and
// password hashes run on the pool, so the loop keeps accepting, exchanging keys and
// answering meanwhile.
//
// What one client may take is bounded: one login request at a time (the next is not even
// read before the answer), a deadline for the key exchange and the login request together
// that no trickle of bytes extends, a share of the connections for each address, and an
// idle time-out. A client that misbehaves or stops reading its answers is dropped; the
// others go on.
//
// What many addresses together may take is bounded too. A full server makes room for a
// newcomer by closing the oldest connection that has not asked to log in yet, taken from the
// address holding the most connections, so idle connections from a handful of addresses
// cannot keep players out. Password checks are shared out by address in turns, and each
// address may fail only so many logins over time.
class BillingServer {
public:
    using Log = std::function<void(const std::string&)>;

    // Checks the key-exchange group; throws std::runtime_error when it is unusable.
    // `accounts` is asked at every login, from the password-check threads.
    BillingServer(const ServerConfig& config, AccountSource& accounts, Log log);
    ~BillingServer();
    BillingServer(const BillingServer&) = delete;
    BillingServer& operator=(const BillingServer&) = delete;

    // Binds and listens on the configured address and port; returns the bound port.
    // Throws std::runtime_error naming the address when that fails.
    int listen();
    // Serves until `stop` becomes true (checked at least every 200 ms).
    void run(const std::atomic<bool>& stop);
    // One poll pass waiting at most `timeout`; for tests and benchmarks that drive the loop.
    void poll(std::chrono::milliseconds timeout);

    std::size_t clientCount() const { return m_clients.size(); }
    // Where to count logins, connections and checks; must outlive the server.
    void setMetrics(ServerMetrics* metrics);

private:
    using Clock = std::chrono::steady_clock;

    struct Client {
        int fd = -1;
        std::uint64_t ticket = 0; // names the client to the password-check pool
        std::unique_ptr<ClientSession> session;
        Clock::time_point connected;
        Clock::time_point lastActivity;
        std::uint32_t address = 0;
        std::string peer;
        // A login request's check, taken from the session, that waits for the verdicts of
        // its address's running checks before it may start (see FailedLoginLimiter).
        std::optional<PasswordCheck> heldCheck;
    };

    void acceptClients();
    // Closes a connection that has not asked to log in, to make room for `newcomer`; false
    // when every connection has.
    bool evictForNewcomer(const std::string& newcomer);
    // False when the client is to be dropped.
    bool readFrom(Client& client);
    bool writeTo(Client& client);
    // After input or an answer: hands on the login request that is next, if any, and sends
    // what is queued. False when the client is to be dropped.
    bool carryOn(Client& client);
    // Hands a login request that arrived to the pool, holds it back while its address has
    // too many checks running, or answers it at once when its address is over the limit of
    // failed logins (and so on with the requests behind it). False when the client is to be
    // dropped.
    bool submitPasswordCheck(Client& client);
    // After a verdict for `address`: gives the requests it held back another try.
    void releaseHeldChecks(std::uint32_t address);
    // Answers the client's waiting login request; false when the client is to be dropped.
    bool finishLogin(Client& client, LoginVerdict verdict, const Account* account = nullptr);
    void deliverVerdicts();
    void drop(std::size_t index, const std::string& why);
    void dropSlowClients();
    void updateGauges();

    ServerConfig m_config;
    AccountSource& m_accounts;
    ServerMetrics* m_metrics = nullptr;
    Log m_log;
    KeyExchangeGroup m_group;
    ServerContext m_context;
    int m_listenFd = -1;
    std::vector<Client> m_clients;
    std::map<std::uint32_t, int> m_clientsPerAddress;
    std::uint64_t m_nextTicket = 1;
    FailedLoginLimiter m_failedLogins;
    // Tickets of the clients whose check is held back, by address, in the order they came.
    std::map<std::uint32_t, std::vector<std::uint64_t>> m_heldChecks;
    // Declared last, so destroyed first: no check is still running when the rest goes.
    PasswordCheckPool m_pool;
};

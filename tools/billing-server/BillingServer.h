#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/ClientSession.h"
#include "tools/billing-server/KeyExchangeGroup.h"
#include "tools/billing-server/ServerConfig.h"

// The billing server's network loop: one thread, one poll over the listening socket and
// every client, non-blocking sockets throughout. A client that misbehaves, stays idle past
// the configured time-out or stops reading its answers is dropped; the others go on.
class BillingServer {
public:
    using Log = std::function<void(const std::string&)>;

    // Checks the key-exchange group; throws std::runtime_error when it is unusable.
    BillingServer(const ServerConfig& config, const AccountStore& accounts, Log log);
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

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<ClientSession> session;
        std::chrono::steady_clock::time_point lastActivity;
        std::string peer;
    };

    void acceptClients();
    // False when the client is to be dropped.
    bool readFrom(Client& client);
    bool writeTo(Client& client);
    void drop(std::size_t index, const std::string& why);
    void dropIdleClients();

    ServerConfig m_config;
    const AccountStore& m_accounts;
    Log m_log;
    KeyExchangeGroup m_group;
    ServerContext m_context;
    int m_listenFd = -1;
    std::vector<Client> m_clients;
};

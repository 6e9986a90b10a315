#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/BillingServer.h"
#include "tools/billing-server/ServerConfig.h"

// A billing server on a thread of the calling process, bound to a free port on 127.0.0.1,
// for benchmarks that drive it from many client threads without a process in between.
// The destructor stops it.
class BillingServerThread {
public:
    BillingServerThread(const std::string& accountsText, ServerConfig config);
    // With accounts kept elsewhere (a database); `accounts` and `metrics` (may be null) must
    // outlive the server.
    BillingServerThread(AccountSource& accounts, ServerConfig config,
                        ServerMetrics* metrics = nullptr);
    ~BillingServerThread();
    BillingServerThread(const BillingServerThread&) = delete;
    BillingServerThread& operator=(const BillingServerThread&) = delete;

    int port() const { return m_port; }

private:
    void start(AccountSource& accounts, ServerConfig config, ServerMetrics* metrics);

    AccountStore m_accounts;
    std::unique_ptr<BillingServer> m_server;
    std::atomic<bool> m_stop{false};
    int m_port = 0;
    std::thread m_thread;
};

#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/BillingServer.h"

// The reference billing server on 127.0.0.1 at a free port, served by its own thread for
// as long as the object lives.
class ServerThread {
public:
    struct Options {
        bool refuseKeyExchange = false;
        int idleTimeoutSeconds = 30;
    };
    explicit ServerThread(Options options);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    AccountStore m_accounts;
    std::unique_ptr<BillingServer> m_server;
    std::atomic<bool> m_stop{false};
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A socket that listens but never accepts or answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

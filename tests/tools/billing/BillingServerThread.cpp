/*
 * Runs a billing server inside the calling process. Both constructors end in start, which binds
 * the port and then hands the server's loop to a thread; the destructor raises the stop flag and
 * joins.
 */
#include "tests/tools/billing/BillingServerThread.h"

BillingServerThread::BillingServerThread(const std::string& accountsText, ServerConfig config)
    : m_accounts(AccountStore::parse(accountsText, "accounts")) {
    start(m_accounts, std::move(config), nullptr);
}

BillingServerThread::BillingServerThread(AccountSource& accounts, ServerConfig config,
                                         ServerMetrics* metrics) {
    start(accounts, std::move(config), metrics);
}

void BillingServerThread::start(AccountSource& accounts, ServerConfig config,
                                ServerMetrics* metrics) {
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    m_server = std::make_unique<BillingServer>(config, accounts, [](const std::string&) {});
    m_server->setMetrics(metrics);
    // Listening before the thread starts makes the port known when the constructor returns.
    m_port = m_server->listen();
    m_thread = std::thread([this] { m_server->run(m_stop); });
}

BillingServerThread::~BillingServerThread() {
    m_stop = true;
    m_thread.join();
}

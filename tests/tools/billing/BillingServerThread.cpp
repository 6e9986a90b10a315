#include "tests/tools/billing/BillingServerThread.h"

BillingServerThread::BillingServerThread(const std::string& accountsText, ServerConfig config)
    : m_accounts(AccountStore::parse(accountsText, "accounts")) {
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    m_server = std::make_unique<BillingServer>(config, m_accounts, [](const std::string&) {});
    m_port = m_server->listen();
    m_thread = std::thread([this] { m_server->run(m_stop); });
}

BillingServerThread::~BillingServerThread() {
    m_stop = true;
    m_thread.join();
}

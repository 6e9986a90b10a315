#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "tools/billing-server/AccountSource.h"
#include "tools/billing-server/PostgresConnectionPool.h"
#include "tools/billing-server/ServerMetrics.h"

// The accounts of servers that share one PostgreSQL database. Nothing is cached: every
// login reads its account, so a change made through any server counts at the next login.
// When the database cannot be reached within the time-out, the lookup says so at once and
// the login is answered as a billing fault; the outage is logged when it begins and when it
// ends, not at every login.
class PostgresAccounts : public AccountSource {
public:
    using Log = std::function<void(const std::string&)>; // called from the check threads

    PostgresAccounts(const std::string& conninfo, int connections, std::chrono::seconds timeout,
                     ServerMetrics* metrics, Log log);

    AccountLookup lookup(std::string_view gbkName) override;
    // Checked against the default cost: accounts made by --set-account use it.
    const std::string& dummyPasswordHash() const override { return m_dummyHash; }

    // Connects and prepares the schema once, so that start-up reports a database that is
    // missing or of another version; false (after logging why) when it cannot.
    bool checkNow();

private:
    void noteSuccess(double seconds);
    void noteFailure(const std::string& why);

    PostgresConnectionPool m_pool;
    const std::chrono::seconds m_timeout;
    ServerMetrics* m_metrics;
    Log m_log;
    std::string m_dummyHash;
    std::mutex m_stateMutex;
    bool m_available = true;
};

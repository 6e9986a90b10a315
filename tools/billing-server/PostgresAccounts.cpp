/*
 * Answers account lookups from PostgreSQL through a connection pool. lookup checks the name, reads
 * the account within m_timeout and reports to noteSuccess or noteFailure. These feed the metrics
 * and keep m_available, which lets only a change of state reach the log.
 */
#include "tools/billing-server/PostgresAccounts.h"

#include "platform/Gbk.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsTable.h"
#include "tools/billing-server/PasswordHash.h"

PostgresAccounts::PostgresAccounts(const std::string& conninfo, int connections,
                                   std::chrono::seconds timeout, ServerMetrics* metrics, Log log)
    : m_pool(conninfo, connections, accounts_table::prepare), m_timeout(timeout),
      m_metrics(metrics), m_log(std::move(log)),
      m_dummyHash(makeDummyPasswordHash(kDefaultPasswordIterations)) {}

AccountLookup PostgresAccounts::lookup(std::string_view gbkName) {
    AccountLookup found;
    // A name that is not one an account can have is unknown without asking: bytes that are
    // no GBK text would otherwise reach the database as broken UTF-8 and be refused there,
    // which would look like an outage.
    const std::string user = gbkToUtf8(gbkName);
    // The round trip catches bytes that the conversion did not carry over faithfully; the name
    // rule then looks at the UTF-8 form, the one used in the query.
    if (utf8ToGbk(user) != gbkName || !accountNameProblem(user).empty())
        return found;
    // Taken before the pool is asked, so the observed time includes waiting for a connection or
    // opening one.
    const auto started = PostgresConnectionPool::Clock::now();
    std::optional<Account> account;
    try {
        // The pool may run this twice, the second time on a fresh connection; it only assigns
        // `account`, so a repeat does no harm.
        m_pool.run(started + m_timeout, [&](PostgresConnection& connection,
                                            PostgresConnectionPool::Clock::time_point deadline) {
            account = accounts_table::read(connection, user, deadline);
        });
    } catch (const DatabaseError& e) {
        noteFailure(e.what());
        found.outcome = AccountLookup::Outcome::Unavailable;
        return found;
    }
    const std::chrono::duration<double> took = PostgresConnectionPool::Clock::now() - started;
    noteSuccess(took.count());
    if (account) {
        found.outcome = AccountLookup::Outcome::Found;
        found.account = std::move(*account);
    }
    return found;
}

bool PostgresAccounts::checkNow() {
    try {
        // Even empty work makes the pool lend a connection, opening and preparing one when none is
        // idle.
        m_pool.run(PostgresConnectionPool::Clock::now() + m_timeout,
                   [](PostgresConnection&, PostgresConnectionPool::Clock::time_point) {});
    } catch (const DatabaseError& e) {
        noteFailure(e.what());
        return false;
    }
    return true;
}

void PostgresAccounts::noteSuccess(double seconds) {
    if (m_metrics)
        m_metrics->observeDatabaseQuery(seconds);
    // Flag and message share one lock, so two threads cannot both announce the same change. m_log
    // runs with the lock held and must not call back into lookup or checkNow.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_available && m_log)
        m_log("accounts database reachable again; logins are served");
    m_available = true;
}

void PostgresAccounts::noteFailure(const std::string& why) {
    if (m_metrics)
        m_metrics->countDatabaseError();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_available && m_log)
        m_log("accounts database unavailable (" + why +
              "); logins are answered with -14 until it is back");
    m_available = false;
}

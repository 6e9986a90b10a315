/*
 * Lends database connections to several threads. run gets one from acquire, idle or newly opened,
 * passes it to the work and hands it back through release. m_mutex guards m_idle and m_open, but
 * is not held while a connection is opened or the work runs.
 */
#include "tools/billing-server/PostgresConnectionPool.h"

PostgresConnectionPool::PostgresConnectionPool(std::string conninfo, int size, Prepare prepare)
    : m_conninfo(std::move(conninfo)), m_size(size), m_prepare(std::move(prepare)) {}

PostgresConnectionPool::~PostgresConnectionPool() = default;

void PostgresConnectionPool::run(Clock::time_point deadline, const Work& work) {
    for (int attempt = 0;; ++attempt) {
        Lease lease = acquire(deadline);
        try {
            work(*lease.connection, deadline);
        } catch (const DatabaseError&) {
            // Worked out before release takes the connection out of the lease. A fresh connection
            // that fails, or a live one whose statement was refused, gets no second try; the retry
            // keeps the first deadline.
            const bool retry = lease.reused && lease.connection->broken() && attempt == 0;
            release(std::move(lease.connection));
            if (retry)
                continue;
            throw;
        }
        release(std::move(lease.connection));
        return;
    }
}

PostgresConnectionPool::Lease PostgresConnectionPool::acquire(Clock::time_point deadline) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool available = m_returned.wait_until(
            lock, deadline, [this] { return !m_idle.empty() || m_open < m_size; });
        if (!available)
            throw DatabaseError("all " + std::to_string(m_size) +
                                " accounts database connections stayed busy");
        if (!m_idle.empty()) {
            Lease lease{std::move(m_idle.back()), true};
            m_idle.pop_back();
            return lease;
        }
        // The slot is claimed before the lock goes, so threads connecting at the same time cannot
        // exceed m_size; a failure below gives it back.
        ++m_open;
    }
    // Connecting takes a while; the other threads go on with the connections there are.
    try {
        auto connection = std::make_unique<PostgresConnection>(m_conninfo, deadline);
        if (m_prepare)
            m_prepare(*connection, deadline);
        return Lease{std::move(connection), false};
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_open;
        m_returned.notify_one();
        throw;
    }
}

void PostgresConnectionPool::release(std::unique_ptr<PostgresConnection> connection) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection->broken()) {
        // With three open, this one broken and two idle, m_open goes from 3 to 2 and then to 0.
        --m_open;
        // The others were opened to the same server and are most likely dead as well.
        m_open -= static_cast<int>(m_idle.size());
        m_idle.clear();
    } else {
        m_idle.push_back(std::move(connection));
    }
    // Several slots may have come free at once, so every waiting thread looks again.
    m_returned.notify_all();
}

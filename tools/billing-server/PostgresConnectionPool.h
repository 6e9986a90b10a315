#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/billing-server/PostgresConnection.h"

// A few connections to the accounts database, shared by the password-check threads and
// opened when first needed. A connection that failed is thrown away, so the database
// coming back after an outage needs no restart: the next login opens a fresh one.
class PostgresConnectionPool {
public:
    using Clock = PostgresConnection::Clock;
    using Work = std::function<void(PostgresConnection&, Clock::time_point deadline)>;
    // Runs once on each new connection before any work (the schema check).
    using Prepare = Work;

    PostgresConnectionPool(std::string conninfo, int size, Prepare prepare);
    ~PostgresConnectionPool();
    PostgresConnectionPool(const PostgresConnectionPool&) = delete;
    PostgresConnectionPool& operator=(const PostgresConnectionPool&) = delete;

    // Runs `work` on a connection, waiting for one until `deadline` at most. When a
    // connection kept from before turns out to be dead (the database restarted), the work
    // runs once more on a fresh one: the first login after an outage must not fail for it.
    // Throws DatabaseError.
    void run(Clock::time_point deadline, const Work& work);

private:
    struct Lease {
        std::unique_ptr<PostgresConnection> connection;
        bool reused = false;
    };

    Lease acquire(Clock::time_point deadline);
    void release(std::unique_ptr<PostgresConnection> connection);

    const std::string m_conninfo;
    const int m_size;
    const Prepare m_prepare;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PostgresConnection>> m_idle;
    int m_open = 0; // idle and lent out
};

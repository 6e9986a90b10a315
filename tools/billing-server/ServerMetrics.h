#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tools/billing-server/MetricHistogram.h"

// What the operator sees of the server at /metrics. The network loop, the password-check
// threads and the metrics responder all touch it, so every member is behind one lock; the
// counts change a few times per login, far too rarely for the lock to matter.
class ServerMetrics {
public:
    ServerMetrics();

    // A login answered: its result code ("0", "-11", "-14", ...) or "rate_limited",
    // "silent", "closed", "malformed".
    void countLogin(const std::string& answer);
    // A connection turned away at once: "address_limit" or "server_full".
    void countRefusedConnection(const std::string& reason);
    // A connection closed to make room for a newcomer.
    void countEvictedConnection();
    void setOpenConnections(std::size_t count);
    void setWaitingChecks(std::size_t count);
    void countDatabaseError();
    void observeDatabaseQuery(double seconds);
    void observePasswordCheck(double seconds);

    // Every metric in the Prometheus text format 0.0.4.
    std::string render() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_logins;
    std::map<std::string, std::uint64_t> m_refusedConnections;
    std::uint64_t m_evictedConnections = 0;
    std::size_t m_openConnections = 0;
    std::size_t m_waitingChecks = 0;
    std::uint64_t m_databaseErrors = 0;
    MetricHistogram m_databaseQueries;
    MetricHistogram m_passwordChecks;
};

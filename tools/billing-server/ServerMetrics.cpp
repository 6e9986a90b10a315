/*
 * Keeps the server's counters, gauges and timings in memory and turns them into one Prometheus
 * text page. Each update method takes the mutex for a single change, and render() holds the same
 * mutex while it builds the whole page, so one page never mixes values from before and after an
 * update. Labelled counters sit in ordered maps keyed by label value, so their series come out
 * sorted and in the same order on each call.
 */
#include "tools/billing-server/ServerMetrics.h"

namespace {

// Label values come from our own words and result codes, but a value must never break the
// format, whatever it holds.
std::string labelValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        // A backslash or quote gets a backslash in front and is then appended below, so a"b
        // becomes a\"b.
        if (c == '\\' || c == '"')
            out += '\\';
        // A newline is replaced, not prefixed: the raw character would end the sample line early,
        // so the append below is skipped.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// The help text goes in unescaped, so callers must pass text without newlines or backslashes.
std::string header(const std::string& name, const std::string& type, const std::string& help) {
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Writes one line per map entry: label "result" with value "-11" counted 3 times ends in
// {result="-11"} 3. An empty map gives an empty string, which leaves the header without samples.
std::string labelled(const std::string& name, const std::string& label,
                     const std::map<std::string, std::uint64_t>& values) {
    std::string out;
    for (const auto& [value, count] : values)
        out +=
            name + "{" + label + "=\"" + labelValue(value) + "\"} " + std::to_string(count) + "\n";
    return out;
}

} // namespace

ServerMetrics::ServerMetrics()
    // Database queries take milliseconds; password checks tens of them by design.
    : m_databaseQueries(
          {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5}),
      m_passwordChecks({0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5}) {
    // The common series exist from the start, so a rate over them needs no first event.
    for (const char* answer : {"0", "-11", "-14", "rate_limited"})
        m_logins[answer] = 0;
    for (const char* reason : {"address_limit", "server_full"})
        m_refusedConnections[reason] = 0;
}

void ServerMetrics::countLogin(const std::string& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] creates a missing entry at zero, so an answer not listed in the constructor
    // starts at 1. Entries are never removed, so each distinct string stays a series as long as
    // this object lives; pass words from a small fixed set, not user names.
    ++m_logins[answer];
}

void ServerMetrics::countRefusedConnection(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_refusedConnections[reason];
}

void ServerMetrics::countEvictedConnection() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_evictedConnections;
}

void ServerMetrics::setOpenConnections(std::size_t count) {
    // A gauge: the caller passes the current total, which replaces the previous one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openConnections = count;
}

void ServerMetrics::setWaitingChecks(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitingChecks = count;
}

void ServerMetrics::countDatabaseError() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_databaseErrors;
}

void ServerMetrics::observeDatabaseQuery(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_databaseQueries.observe(seconds);
}

void ServerMetrics::observePasswordCheck(double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwordChecks.observe(seconds);
}

std::string ServerMetrics::render() const {
    // Held until the page is complete. std::mutex is not recursive, so nothing called from here
    // may call back into a method of this object that locks.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    out += header("billing_logins_total", "counter",
                  "Login requests answered, by the result sent (or how the account behaved).");
    out += labelled("billing_logins_total", "result", m_logins);
    out += header("billing_connections_open", "gauge", "Client connections open now.");
    out += "billing_connections_open " + std::to_string(m_openConnections) + "\n";
    out += header("billing_connections_refused_total", "counter",
                  "Connections closed at once on arrival, by reason.");
    out += labelled("billing_connections_refused_total", "reason", m_refusedConnections);
    out += header("billing_connections_evicted_total", "counter",
                  "Connections without a login request closed to make room for a newcomer.");
    out += "billing_connections_evicted_total " + std::to_string(m_evictedConnections) + "\n";
    out += header("billing_password_checks_waiting", "gauge",
                  "Login requests waiting for a password-check thread.");
    out += "billing_password_checks_waiting " + std::to_string(m_waitingChecks) + "\n";
    out += header("billing_database_errors_total", "counter",
                  "Accounts database connections or queries that failed or timed out.");
    out += "billing_database_errors_total " + std::to_string(m_databaseErrors) + "\n";
    // The histograms get their name and help text directly instead of going through header().
    out += m_databaseQueries.render(
        "billing_database_query_seconds",
        "Time of account reads from the database that succeeded, waiting for a "
        "connection included.");
    out += m_passwordChecks.render("billing_password_check_seconds",
                                   "Time of a login's account read and password hash together.");
    return out;
}

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/billing-server/DatabaseError.h"

typedef struct pg_conn PGconn;

// One libpq connection to the accounts database. Every wait, connecting included, is bounded
// by the caller's deadline: a database that hangs must not hold a login longer than that.
// Failures throw DatabaseError; after a time-out or a lost connection `broken()` is true and
// the connection must be thrown away.
class PostgresConnection {
public:
    using Clock = std::chrono::steady_clock;
    using Row = std::vector<std::optional<std::string>>; // a column is empty for NULL
    using Parameters = std::vector<std::optional<std::string>>;

    // `conninfo` is a libpq connection string (or URI); client encoding UTF-8 is imposed.
    PostgresConnection(const std::string& conninfo, Clock::time_point deadline);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // One statement with parameters sent apart from its text; its rows, as text.
    std::vector<Row> query(const std::string& sql, const Parameters& parameters,
                           Clock::time_point deadline);
    // Statements without parameters, separated by ';' (transaction control, the schema).
    void execute(const std::string& sql, Clock::time_point deadline);

    bool broken() const;

private:
    void connect(Clock::time_point deadline);
    std::vector<Row> finish(Clock::time_point deadline);
    void waitFor(short events, Clock::time_point deadline);
    [[noreturn]] void fail(const std::string& what);

    PGconn* m_connection = nullptr;
    bool m_broken = false;
};

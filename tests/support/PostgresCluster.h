#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// A throw-away PostgreSQL cluster for one test: initdb in a temporary folder, the server
// listening only on a Unix socket in that folder (no TCP at all), stopped and removed by the
// destructor, also when the test fails. Run as root (as CI does), the cluster belongs to
// the `postgres` user, since PostgreSQL refuses to run as root.
class PostgresCluster {
public:
    // The folder of Debian's PostgreSQL programs (/usr/lib/postgresql/N/bin), or nothing
    // when the postgresql package is missing; tests skip then.
    static std::optional<std::filesystem::path> programFolder();

    // Creates and starts the cluster; throws std::runtime_error with the programs' output
    // when that fails.
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // A libpq connection string for `database` as the cluster's superuser.
    std::string connectionString(const std::string& database = "postgres") const;

    // Stops the server (fast shutdown: sessions are ended) and starts it again; the data
    // stays. For tests of an outage.
    void stop();
    void start();

    // Runs SQL through psql; the rows as psql prints them unaligned ('|' between columns).
    // Throws std::runtime_error when psql fails.
    std::string sql(const std::string& statements, const std::string& database = "postgres") const;

private:
    std::string run(const std::string& program, const std::vector<std::string>& arguments,
                    bool asOwner) const;

    TempDir m_dir;
    std::filesystem::path m_programs;
    std::filesystem::path m_data;
    bool m_running = false;
};

// Logins per second with two billing servers sharing one PostgreSQL accounts database,
// against one server with an accounts file, in one run on one machine.
//
// Every login reads its account from the database, so the database could become the limit
// in place of password hashing. The run shows whether it does: the logins per second of
// both set-ups against the machine's hashing limit, and the database's mean query time
// against the time of one hash. The cluster is a throw-away one on a Unix socket, as in the
// tests; a database on another machine adds its network round trip to each query.
//
// A plain timing program: run it from a release build on a quiet machine (as root it runs
// the cluster as the postgres user); it prints the load average before and after.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/billing/LoginRate.h"
#include "tests/support/PostgresCluster.h"
#include "tests/tools/billing/BillingServerThread.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/AccountsTable.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/PostgresAccounts.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = kDefaultPasswordIterations;
constexpr auto kRun = std::chrono::seconds(10);
constexpr int kClients = 16;
constexpr int kUsers = 50;

std::string userName(int i) {
    return "player" + std::to_string(i);
}

ServerConfig benchConfig() {
    ServerConfig config = ServerConfig::load(SHIPPED_SERVER_CONFIG);
    config.maxClients = 1000;
    config.maxClientsPerAddress = 999; // every client comes from 127.0.0.1
    config.failedLoginBurst = 1000000;
    return config;
}

// `kClients` clients log in as many users in turn, spread over the servers' ports.
double loginsPerSecond(const std::vector<int>& ports, long& failures) {
    return measureLoginRate(
        kClients, kRun,
        [&ports](long n) {
            const int port = ports[static_cast<std::size_t>(n) % ports.size()];
            return rawLogin(port, userName(static_cast<int>(n % kUsers))) == "result 0";
        },
        failures);
}

// The mean of a histogram's samples in a scrape, in milliseconds.
double meanMilliseconds(const std::string& scrape, const std::string& name) {
    auto value = [&](const std::string& series) {
        const std::size_t at = scrape.find("\n" + series + " ");
        return at == std::string::npos ? 0.0 : std::stod(scrape.substr(at + series.size() + 2));
    };
    const double count = value(name + "_count");
    return count > 0 ? 1000.0 * value(name + "_sum") / count : 0.0;
}

} // namespace

int main() {
    if (!PostgresCluster::programFolder()) {
        std::fprintf(stderr, "PostgreSQL is not installed (install the postgresql package)\n");
        return 1;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto [hash, limit] = printHashingLimit(kIterations, cores);

    std::string accountsText;
    PostgresCluster cluster;
    cluster.sql("CREATE DATABASE billing");
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        PostgresConnection connection(cluster.connectionString("billing"), deadline);
        accounts_table::prepare(connection, deadline);
        for (int i = 0; i < kUsers; ++i) {
            AccountChange change;
            change.user = userName(i);
            change.passwordHash = makePasswordHash("secret", kIterations);
            change.token = "tok";
            change.gameIds = std::vector<GameIdEntry>{{"Hero", 0}, {"Mage", -4}};
            accounts_table::apply(connection, change, deadline);
            accountsText += "[" + change.user + "]\npassword = " + *change.passwordHash +
                            "\ntoken = tok\ngameid = Hero 0\ngameid = Mage -4\n";
        }
    }

    long failures = 0;
    double fileRate = 0;
    {
        BillingServerThread server(accountsText, benchConfig());
        fileRate = loginsPerSecond({server.port()}, failures);
    }
    std::printf("one server, accounts file:       %6.1f logins/s = %.2f x limit (%ld failed)\n",
                fileRate, fileRate / limit, failures);

    ServerMetrics metrics;
    const ServerConfig config = benchConfig();
    PostgresAccounts firstAccounts(cluster.connectionString("billing"), config.databaseConnections,
                                   std::chrono::seconds(config.databaseTimeoutSeconds), &metrics,
                                   nullptr);
    PostgresAccounts secondAccounts(cluster.connectionString("billing"), config.databaseConnections,
                                    std::chrono::seconds(config.databaseTimeoutSeconds), &metrics,
                                    nullptr);
    double databaseRate = 0;
    {
        BillingServerThread first(firstAccounts, config, &metrics);
        BillingServerThread second(secondAccounts, config, &metrics);
        databaseRate = loginsPerSecond({first.port(), second.port()}, failures);
    }
    const std::string scrape = metrics.render();
    std::printf("two servers, one database:       %6.1f logins/s = %.2f x limit (%ld failed), "
                "%.2f x the accounts file\n",
                databaseRate, databaseRate / limit, failures, databaseRate / fileRate);
    std::printf("database query: mean %.3f ms = %.3f of a hash; password check (query and "
                "hash): mean %.2f ms\n",
                meanMilliseconds(scrape, "billing_database_query_seconds"),
                meanMilliseconds(scrape, "billing_database_query_seconds") / hash,
                meanMilliseconds(scrape, "billing_password_check_seconds"));
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}

// Billing servers that share their accounts in one PostgreSQL database: real billing-server
// processes against a throw-away cluster on a Unix socket.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/PostgresCluster.h"
#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"

namespace {

// Runs billing-server processes against a PostgreSQL cluster made afresh for each test, and
// changes accounts by running the same server program as a command with a running server's
// configuration. Logins through the probe program or a raw client then show what the servers make
// of the shared data. Some tests also stop the cluster, lock its table or alter its schema version
// to see how faults are answered. The cluster must be up before a server is started, because the
// server's options take their connection string from it.
constexpr const char* kDatabase = "billing";

// Runs the server program once as a command on the database named in `config`, with `input` on its
// standard input. Callers judge the exit code and output themselves.
ChildResult accountCommand(const std::string& config, const std::vector<std::string>& arguments,
                           const std::string& input = "") {
    std::vector<std::string> command = {billingServerPath(), "--config", config};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command, {}, input);
}

// The password goes in as a line of standard input, not as an argument. The 1000 iterations are
// also what the stored hash is checked for later. A failed ASSERT here ends only this helper; the
// calling test carries on.
void setPassword(const std::string& config, const std::string& user, const std::string& password,
                 const std::vector<std::string>& values = {}) {
    std::vector<std::string> arguments = {"--set-account", user, "--iterations", "1000"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    const ChildResult r = accountCommand(config, arguments, password + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
}

// Returns only the standard output, so a failed probe shows as a text that differs from the
// expected one.
std::string probeOutput(int port, const std::string& user, const std::string& password) {
    return runChild({billingProbePath(), "127.0.0.1", std::to_string(port), user, "-", "3"}, {},
                    password + "\n")
        .standardOutput;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SharedAccountsDatabase : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees an empty
    // m_cluster.
    void SetUp() override {
        if (!PostgresCluster::programFolder())
            GTEST_SKIP() << "PostgreSQL is not installed (/usr/lib/postgresql/*/bin); install "
                            "the postgresql package to run the shared-database tests";
        m_cluster = std::make_unique<PostgresCluster>();
        m_cluster->sql(std::string("CREATE DATABASE ") + kDatabase);
    }

    // The accounts text handed to the server is empty, so the accounts come from the database
    // alone.
    std::unique_ptr<BillingServerProcess> startServer(bool metrics = false) {
        BillingServerProcess::Options options;
        options.accountsDatabase = m_cluster->connectionString(kDatabase);
        // Shorter than the six seconds for which the fault tests wait, so the server's own answer
        // arrives before the client gives up.
        options.databaseTimeoutSeconds = 2;
        options.metrics = metrics;
        options.failedLoginBurst = 1000; // the tests fail on purpose, and often
        return std::make_unique<BillingServerProcess>("", options);
    }

    std::unique_ptr<PostgresCluster> m_cluster;
};

TEST_F(SharedAccountsDatabase, AccountsSetThroughEitherServerAreLiveAtBoth) {
    auto first = startServer();
    auto second = startServer();
    setPassword(
        first->configPath(), "alice", "old-secret",
        {"--token", "tok-1", "--billing", "7", "--gameid", "战士:0", "--gameid", "Mage:-4"});
    for (const auto* server : {first.get(), second.get()}) {
        // The game ids come back in the order they were set, name and number parted by a tab:
        // "Mage:-4" is printed as Mage, a tab and -4.
        EXPECT_EQ(probeOutput(server->port(), "alice", "old-secret"),
                  "result=0\ntoken=tok-1\ngameid=战士\t0\ngameid=Mage\t-4\nbilling=7\n");
    }

    // A password change through the other server's configuration counts at once, at both.
    setPassword(second->configPath(), "alice", "new-secret");
    // The old password is tried at each server as well, because a server that held on to the
    // earlier hash would still let it in.
    for (const auto* server : {first.get(), second.get()}) {
        EXPECT_EQ(rawLogin(server->port(), "alice", "old-secret"), "result -11");
        EXPECT_EQ(rawLogin(server->port(), "alice", "new-secret"), "result 0");
    }

    // So do the other values, and the password stays.
    const ChildResult changed = accountCommand(
        first->configPath(), {"--change-account", "alice", "--result", "-12", "--no-gameids"});
    ASSERT_EQ(changed.exitCode, 0) << changed.standardError;
    // Changed through the first server's configuration and seen at the second. Getting -12 and not
    // -11 shows that the new password still matches.
    EXPECT_EQ(rawLogin(second->port(), "alice", "new-secret"), "result -12");
    const ChildResult shown = accountCommand(second->configPath(), {"--show-account", "alice"});
    // Both game ids are gone, while the token and billing value from the first setPassword remain,
    // although the second one named neither.
    EXPECT_EQ(shown.standardOutput,
              "user=alice\nresult=-12\nbehaviour=answer\ntoken=tok-1\nbilling=7\n");

    // The database holds a salted hash, never the password.
    const std::string stored = m_cluster->sql("SELECT * FROM billing_accounts", kDatabase);
    EXPECT_NE(stored.find("pbkdf2-sha256:1000:"), std::string::npos) << stored;
    // This one search covers both passwords used, "old-secret" and "new-secret".
    EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
    EXPECT_EQ(m_cluster->sql("SELECT version FROM billing_schema", kDatabase), "1\n");
}

TEST_F(SharedAccountsDatabase, UserNamesThatLookLikeSqlAreJustNames) {
    auto server = startServer();
    // Pasted between quotes in a query, this would turn the condition into one that is true for
    // every row.
    const std::string sneaky = "x' OR '1'='1";
    // Pasted in the same way, this would close the string and drop the table. It is also stored as
    // a real account, so it has to survive being written as well as read.
    const std::string dropper = "a'; DROP TABLE billing_accounts; --";
    setPassword(server->configPath(), "bob", "secret");
    setPassword(server->configPath(), dropper, "secret");
    EXPECT_EQ(rawLogin(server->port(), sneaky, "secret"), "result -11");
    EXPECT_EQ(rawLogin(server->port(), "bob' --", "secret"), "result -11");
    EXPECT_EQ(rawLogin(server->port(), dropper, "secret"), "result 0");
    EXPECT_EQ(rawLogin(server->port(), "bob", "secret"), "result 0");
    // Exactly the two accounts set above, in order of name, which also shows that the table is
    // still there.
    EXPECT_EQ(
        m_cluster->sql("SELECT user_name FROM billing_accounts ORDER BY user_name", kDatabase),
        dropper + "\nbob\n");
    // Bytes that are no GBK text are an unknown user, not a database fault.
    EXPECT_EQ(rawLogin(server->port(), "\x81\x20", "secret"), "result -11");
    // In GBK the second byte of a pair is at least 0x40, so 0x81 0x20 is no character. Such a name
    // must not be logged as an outage.
    EXPECT_EQ(occurrences(server->log(), "unavailable"), 0u) << server->log();
}

TEST_F(SharedAccountsDatabase, AnOutageIsAnsweredAsABillingFaultAndLoginsRecover) {
    auto server = startServer(true);
    setPassword(server->configPath(), "alice", "secret");
    // Proves that the server had a working connection before the outage.
    ASSERT_EQ(rawLogin(server->port(), "alice", "secret"), "result 0");

    m_cluster->stop();
    // Answered inside the login time-out with the result players see as the billing side's
    // fault, however often they try; the server stays and says so once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rawLogin(server->port(), "alice", "secret", std::chrono::seconds(6)),
                  "result -14");
    // Three failed logins but one line: the outage is logged when it begins, not for each login.
    EXPECT_EQ(occurrences(server->log(), "accounts database unavailable"), 1u) << server->log();

    m_cluster->start();
    // The server process was not restarted, so it has to reconnect to the database by itself.
    EXPECT_EQ(rawLogin(server->port(), "alice", "secret"), "result 0");
    EXPECT_EQ(rawLogin(server->port(), "alice", "wrong"), "result -11");
    EXPECT_EQ(occurrences(server->log(), "accounts database reachable again"), 1u) << server->log();
    const std::string metrics =
        runChild({"/usr/bin/curl", "-sS", "--max-time", "5",
                  "http://127.0.0.1:" + std::to_string(server->metricsPort()) + "/metrics"})
            .standardOutput;
    EXPECT_NE(metrics.find("billing_logins_total{result=\"-14\"} 3\n"), std::string::npos)
        << metrics;
    // The test makes six logins, one before the outage, three during it and two after, yet the
    // count of timed queries is 3.
    EXPECT_NE(metrics.find("billing_database_query_seconds_count 3\n"), std::string::npos)
        << metrics;
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(SharedAccountsDatabase, ADatabaseThatHangsIsAnsweredWithinTheTimeOutAndNeverStallsTheLoop) {
    auto server = startServer();
    setPassword(server->configPath(), "alice", "secret");
    // Another session holds the accounts table, so reads wait behind it as if the database
    // hung.
    ChildProgram locker({(*PostgresCluster::programFolder() / "psql").string(), "-X", "-q", "-d",
                         m_cluster->connectionString(kDatabase), "-c",
                         "BEGIN; LOCK TABLE billing_accounts; SELECT pg_sleep(60);"});
    // Looks in pg_locks instead of the accounts table, since a read of the table would itself wait
    // behind the lock.
    const std::string locked = "SELECT count(*) FROM pg_locks WHERE granted AND "
                               "relation = 'billing_accounts'::regclass";
    // The locker is a process of its own and takes a moment to connect, so this tries up to 100
    // times with 50 ms between tries. Going on too early would let the login below succeed.
    for (int i = 0; i < 100 && m_cluster->sql(locked, kDatabase) != "1\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(m_cluster->sql(locked, kDatabase), "1\n");

    RawBillingClient waiting(server->port());
    std::string problem;
    ASSERT_TRUE(waiting.keyExchange(problem)) << problem;
    // Only sent here; the answer is read further down, so that another client can connect in
    // between.
    ASSERT_TRUE(waiting.sendMessage(loginRequestBytes("alice", "secret", 3)));
    // While that login waits for the database, the loop serves other clients.
    RawBillingClient other(server->port());
    EXPECT_TRUE(other.keyExchange(problem)) << problem;
    std::string answer;
    std::int32_t result = 0;
    ASSERT_TRUE(waiting.readMessage(answer, std::chrono::seconds(6)));
    ASSERT_TRUE(loginResultCode(answer, result));
    EXPECT_EQ(result, -14);

    // Ending the session rolls back its transaction and frees the lock without waiting out the 60
    // seconds. This query contains the text it searches for, so it has to leave out its own
    // backend.
    m_cluster->sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                   "WHERE query LIKE '%pg_sleep(60)%' AND pid <> pg_backend_pid()",
                   kDatabase);
    EXPECT_EQ(rawLogin(server->port(), "alice", "secret"), "result 0");
    EXPECT_EQ(occurrences(server->log(), "did not answer in time"), 1u) << server->log();
}

TEST_F(SharedAccountsDatabase, ADatabaseOfANewerSchemaIsRefusedNotMisread) {
    auto server = startServer();
    setPassword(server->configPath(), "alice", "secret");
    // The version is changed behind the server's back; the account command below is a new process
    // that finds it when it opens the database.
    m_cluster->sql("UPDATE billing_schema SET version = 2", kDatabase);
    const ChildResult r = accountCommand(server->configPath(), {"--show-account", "alice"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.standardError.find("schema version 2, this server knows version 1"),
              std::string::npos)
        << r.standardError;
}

} // namespace

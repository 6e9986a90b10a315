/*
 * Stores accounts in PostgreSQL and converts between its rows and the `Account` and
 * `AccountChange` records. `prepare` has to succeed first, since the other functions expect its
 * tables. `prepare` and `apply` need several statements and run them through `inTransaction`, so a
 * failure undoes them together; `read` and `remove` manage with one statement each. Values travel
 * as optional text, where an empty optional stands for SQL NULL. The one deadline passed in covers
 * the whole call, not each statement anew.
 */
#include "tools/billing-server/AccountsTable.h"

#include <stdexcept>

#include "tools/billing-server/ConfigText.h"

namespace accounts_table {

namespace {

// Any number of our own: it only keeps two servers from creating the tables at once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7214831905)";

// `billing` is a bigint because PostgreSQL's integer is signed and ends at 2147483647, below the
// 4294967295 allowed here. `position` records the order of the game IDs, which a table does not
// keep by itself. The statements fail on existing tables, so they may run only after the check in
// `prepare`.
constexpr const char* kCreateTables = R"sql(
CREATE TABLE billing_schema (version integer NOT NULL);
CREATE TABLE billing_accounts (
    user_name     text PRIMARY KEY,
    password_hash text NOT NULL,
    result        integer NOT NULL DEFAULT 0,
    behaviour     text NOT NULL DEFAULT 'answer'
                  CHECK (behaviour IN ('answer', 'silent', 'close', 'malformed')),
    token         text NOT NULL DEFAULT '',
    billing       bigint NOT NULL DEFAULT 0 CHECK (billing BETWEEN 0 AND 4294967295)
);
CREATE TABLE billing_game_ids (
    user_name text NOT NULL REFERENCES billing_accounts ON DELETE CASCADE,
    position  integer NOT NULL,
    name      text NOT NULL,
    state     integer NOT NULL,
    PRIMARY KEY (user_name, position)
);
)sql";

// A broken connection cannot carry the statement; the server itself drops an open transaction when
// its session ends.
void rollBack(PostgresConnection& connection, Clock::time_point deadline) {
    if (!connection.broken())
        connection.execute("ROLLBACK", deadline);
}

// The result of `fn` is handed out only after the commit has succeeded. `fn` must return a value,
// since `outcome` cannot hold void; this is why `prepare` returns 0.
template <typename Fn>
auto inTransaction(PostgresConnection& connection, Clock::time_point deadline, Fn fn) {
    // Outside the `try`, because a failed BEGIN leaves nothing to roll back. COMMIT is inside, so
    // its failure takes the rollback path too.
    connection.execute("BEGIN", deadline);
    try {
        auto outcome = fn();
        connection.execute("COMMIT", deadline);
        return outcome;
    } catch (...) {
        try {
            rollBack(connection, deadline);
        } catch (const DatabaseError&) {
            // The first failure is the one worth reporting.
        }
        // The inner handler has ended by now, so this rethrows the exception from `fn` or COMMIT,
        // with its type intact, and not one from the rollback.
        throw;
    }
}

// NULL and text that does not parse are treated alike. `T` sets the range: 4294967295 is accepted
// as `std::uint32_t` but not as `std::int32_t`.
template <typename T> T number(const std::optional<std::string>& text, const char* what) {
    T value{};
    if (!text || !config_text::parseNumber(*text, value))
        throw DatabaseError(std::string("the accounts database holds a bad ") + what);
    return value;
}

} // namespace

void prepare(PostgresConnection& connection, Clock::time_point deadline) {
    inTransaction(connection, deadline, [&] {
        // Must come before the check for the tables. The lock lasts until the transaction ends, so
        // a second server waits here and then finds the tables already created.
        connection.execute(kSchemaLock, deadline);
        const auto exists =
            connection.query("SELECT to_regclass('billing_schema') IS NOT NULL", {}, deadline);
        if (exists.at(0).at(0) != "t") {
            // PostgreSQL can roll back CREATE TABLE, so if storing the version fails, the tables
            // vanish as well and the next start begins afresh.
            connection.execute(kCreateTables, deadline);
            connection.query("INSERT INTO billing_schema (version) VALUES ($1)",
                             {std::to_string(kSchemaVersion)}, deadline);
            return 0;
        }
        const auto version =
            connection.query("SELECT max(version) FROM billing_schema", {}, deadline);
        // `max` over an empty table still returns one row, holding NULL, so `at(0)` is valid and
        // `number` reports the bad version.
        const int found = number<int>(version.at(0).at(0), "schema version");
        if (found != kSchemaVersion)
            throw DatabaseError("the accounts database has schema version " +
                                std::to_string(found) + ", this server knows version " +
                                std::to_string(kSchemaVersion) + "; use a server of that version");
        return 0;
    });
}

std::optional<Account> read(PostgresConnection& connection, const std::string& user,
                            Clock::time_point deadline) {
    // One round trip for the account and its game IDs.
    const auto rows = connection.query(
        "SELECT a.password_hash, a.result, a.behaviour, a.token, a.billing, g.name, g.state "
        "FROM billing_accounts a LEFT JOIN billing_game_ids g ON g.user_name = a.user_name "
        "WHERE a.user_name = $1 ORDER BY g.position",
        {user}, deadline);
    // The LEFT JOIN returns an account without game IDs as one row with NULL in the game ID
    // columns, so no rows at all means no account. With three game IDs there are three rows
    // repeating the account's own columns, which are therefore read from the first.
    if (rows.empty())
        return std::nullopt;
    Account account;
    account.user = user;
    account.passwordHash = rows[0][0].value_or("");
    account.result = number<std::int32_t>(rows[0][1], "result");
    if (!rows[0][2] || !parseAccountBehaviour(*rows[0][2], account.behaviour))
        throw DatabaseError("the accounts database holds a bad behaviour");
    account.token = rows[0][3].value_or("");
    account.billing = number<std::uint32_t>(rows[0][4], "billing number");
    for (const auto& row : rows) {
        if (!row[5])
            continue; // the account has no game IDs
        account.gameIds.push_back({*row[5], number<std::int32_t>(row[6], "game ID state")});
    }
    return account;
}

bool apply(PostgresConnection& connection, const AccountChange& change,
           Clock::time_point deadline) {
    return inTransaction(connection, deadline, [&] {
        // FOR UPDATE locks the account's row until the commit, so two changes to an existing
        // account run one after the other and their game ID lists do not mix.
        const bool existed = !connection
                                  .query("SELECT 1 FROM billing_accounts WHERE user_name = $1 "
                                         "FOR UPDATE",
                                         {change.user}, deadline)
                                  .empty();
        if (!existed) {
            if (!change.passwordHash)
                throw std::invalid_argument("there is no account '" + change.user +
                                            "'; add it with --set-account first");
            // Inserts just the two columns that need a value; the others take their defaults, and
            // the UPDATE below then sets what the change carries.
            connection.query(
                "INSERT INTO billing_accounts (user_name, password_hash) VALUES ($1, $2)",
                {change.user, *change.passwordHash}, deadline);
        }
        auto text = [](const auto& value) -> std::optional<std::string> {
            if (!value)
                return std::nullopt;
            return std::to_string(*value);
        };
        std::optional<std::string> behaviour;
        if (change.behaviour)
            behaviour = accountBehaviourName(*change.behaviour);
        // COALESCE keeps the old value where the parameter is NULL. A change with only billing 7
        // sends "7" as $6 and NULL for $2 to $5. An empty token is not NULL in PostgreSQL, so it
        // does clear the stored one.
        connection.query("UPDATE billing_accounts SET "
                         "password_hash = COALESCE($2, password_hash), "
                         "result = COALESCE($3::integer, result), "
                         "behaviour = COALESCE($4, behaviour), "
                         "token = COALESCE($5, token), "
                         "billing = COALESCE($6::bigint, billing) "
                         "WHERE user_name = $1",
                         {change.user, change.passwordHash, text(change.result), behaviour,
                          change.token, text(change.billing)},
                         deadline);
        if (change.gameIds) {
            // The old rows must go first: the new positions start again at 0 and would collide
            // with them on the primary key. An empty list ends here, leaving the account without
            // game IDs.
            connection.query("DELETE FROM billing_game_ids WHERE user_name = $1", {change.user},
                             deadline);
            int position = 0;
            for (const GameIdEntry& entry : *change.gameIds)
                connection.query("INSERT INTO billing_game_ids (user_name, position, name, state) "
                                 "VALUES ($1, $2, $3, $4)",
                                 {change.user, std::to_string(position++), entry.name,
                                  std::to_string(entry.state)},
                                 deadline);
        }
        return existed;
    });
}

// RETURNING yields a row for a deleted account and none otherwise, which tells the two cases apart
// without a query beforehand. The game IDs go with the account through ON DELETE CASCADE.
bool remove(PostgresConnection& connection, const std::string& user, Clock::time_point deadline) {
    return !connection
                .query("DELETE FROM billing_accounts WHERE user_name = $1 RETURNING 1", {user},
                       deadline)
                .empty();
}

} // namespace accounts_table

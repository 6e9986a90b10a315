#pragma once

#include <optional>
#include <string>

#include "tools/billing-server/AccountChange.h"
#include "tools/billing-server/AccountRecord.h"
#include "tools/billing-server/PostgresConnection.h"

// The accounts in PostgreSQL: the SQL of the tables, all of it parameterised. Every
// function throws DatabaseError.
namespace accounts_table {

using Clock = PostgresConnection::Clock;

// The layout these functions expect. A database made by a newer server has a higher
// version and is refused rather than misread; a later server migrates from this one.
constexpr int kSchemaVersion = 1;

// Creates the tables when they are missing (one server at a time, so that two starting
// together do not collide) and checks the schema version of tables already there.
void prepare(PostgresConnection& connection, Clock::time_point deadline);

// The account named `user` (UTF-8) with its game IDs in order, or nothing.
std::optional<Account> read(PostgresConnection& connection, const std::string& user,
                            Clock::time_point deadline);

// Applies the change in one transaction; adds the account when it is missing and the change
// carries a password hash. True when the account existed before. Throws
// std::invalid_argument for a change to a missing account without a password.
bool apply(PostgresConnection& connection, const AccountChange& change, Clock::time_point deadline);

// Removes the account and its game IDs; false when there was none.
bool remove(PostgresConnection& connection, const std::string& user, Clock::time_point deadline);

} // namespace accounts_table

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/billing-server/AccountRecord.h"

// What one command changes in one account; fields left empty stay as they are. Applied
// alike to the accounts file and to the accounts database.
struct AccountChange {
    std::string user; // UTF-8
    std::optional<std::string> passwordHash;
    std::optional<std::int32_t> result;
    std::optional<AccountBehaviour> behaviour;
    std::optional<std::string> token;
    std::optional<std::uint32_t> billing;
    std::optional<std::vector<GameIdEntry>> gameIds; // replaces all of them
};

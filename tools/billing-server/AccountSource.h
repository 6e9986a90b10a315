#pragma once

#include <string>
#include <string_view>

#include "tools/billing-server/AccountRecord.h"

// What one login learns about its account, read afresh for that login.
struct AccountLookup {
    enum class Outcome {
        Found,
        Unknown,     // no such account: the login is refused like a wrong password
        Unavailable, // the accounts cannot be read now (database down or too slow)
    };
    Outcome outcome = Outcome::Unknown;
    Account account; // filled when Found
};

// Where the server's accounts live: the accounts file read at start-up, or a database that
// several servers share. The server asks for an account at every login, from the password
// check threads, so a change made anywhere is seen at the next login.
class AccountSource {
public:
    virtual ~AccountSource() = default;

    // Looks an account up by its name as it arrives on the wire (GBK bytes). Called from
    // several threads at once; must not take longer than the source's own time-out.
    virtual AccountLookup lookup(std::string_view gbkName) = 0;

    // What the password of an unknown user is checked against (see AccountStore).
    virtual const std::string& dummyPasswordHash() const = 0;
};

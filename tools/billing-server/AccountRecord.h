#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the server does with a login request for an account.
enum class AccountBehaviour {
    Answer,    // answer with the account's result (the normal case)
    Silent,    // read the request and never answer
    Close,     // close the connection instead of answering
    Malformed, // answer with a login result that a client cannot decode (token too long)
};

struct GameIdEntry {
    std::string name; // UTF-8 in the file, GBK on the wire
    std::int32_t state = 0;
};

struct Account {
    std::string user; // UTF-8
    std::string passwordHash;
    std::int32_t result = 0;
    AccountBehaviour behaviour = AccountBehaviour::Answer;
    std::string token;
    std::uint32_t billing = 0;
    std::vector<GameIdEntry> gameIds;
};

// "answer", "silent", "close" or "malformed", as the accounts file and the database spell it.
const char* accountBehaviourName(AccountBehaviour behaviour);
bool parseAccountBehaviour(std::string_view text, AccountBehaviour& behaviour);

// Checks of the fields the launcher decodes with fixed limits; an error text or "".
std::string tokenProblem(std::string_view token);
std::string gameIdNameProblem(std::string_view utf8Name);

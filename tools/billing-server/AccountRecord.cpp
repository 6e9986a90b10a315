/*
 * Converts account behaviours to names and back, and checks tokens and game ID names against the
 * wire limits. The checks return an empty string when the value is acceptable, otherwise the
 * problem as text.
 */
#include "tools/billing-server/AccountRecord.h"

#include "platform/Gbk.h"
#include "tools/billing-server/WireLimits.h"

const char* accountBehaviourName(AccountBehaviour behaviour) {
    switch (behaviour) {
    case AccountBehaviour::Silent:
        return "silent";
    case AccountBehaviour::Close:
        return "close";
    case AccountBehaviour::Malformed:
        return "malformed";
    case AccountBehaviour::Answer:
        break;
    }
    return "answer";
}

bool parseAccountBehaviour(std::string_view text, AccountBehaviour& behaviour) {
    // A new behaviour must be added here as well as to the switch above, or its name is not
    // recognised. On failure `behaviour` keeps its old value.
    for (AccountBehaviour candidate : {AccountBehaviour::Answer, AccountBehaviour::Silent,
                                       AccountBehaviour::Close, AccountBehaviour::Malformed}) {
        if (text == accountBehaviourName(candidate)) {
            behaviour = candidate;
            return true;
        }
    }
    return false;
}

std::string tokenProblem(std::string_view token) {
    return token.size() > kMaxTokenBytes ? "token longer than 32 bytes" : "";
}

std::string gameIdNameProblem(std::string_view utf8Name) {
    // The limit counts GBK bytes: 19 Chinese characters of two bytes each make 38 and pass, 20
    // make 40 and are refused.
    const std::size_t wireBytes = utf8ToGbk(utf8Name).size();
    if (utf8Name.empty() || wireBytes > kMaxGameIdBytes)
        return "game ID name must have 1 to 39 bytes in GBK";
    return "";
}

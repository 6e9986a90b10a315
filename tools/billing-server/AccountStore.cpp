/*
 * Turns the accounts text into a list of accounts, finds accounts in it and writes it back as
 * text. `load` reads the file and hands its text to `parse`, which gathers one section at a time
 * in a draft account, fills it through `setField` and passes it to `add` once the section is
 * complete. Names are held in UTF-8, while logins arrive in GBK, so `m_byWireName` maps the GBK
 * form of a name to a position in `m_accounts`. That index must be rebuilt whenever an account is
 * appended. The dummy hash is made last in `parse`, because it depends on the iteration counts of
 * the whole list.
 */
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/ConfigText.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Gbk.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/WireLimits.h"

namespace {

using config_text::fail;
using config_text::forEachSettingLine;
using config_text::parseNumber;
using config_text::trim;

// Relies on `fail` not returning, so a value that fails its check is never stored. A repeated key
// overwrites the earlier value, except `gameid`, which adds one entry per line.
void setField(Account& account, std::string_view key, std::string_view value,
              const std::string& source, int line) {
    if (key == "password") {
        if (!isPasswordHash(value))
            fail(source, line, "password must be a hash made by --set-account");
        account.passwordHash = std::string(value);
    } else if (key == "result") {
        if (!parseNumber(value, account.result))
            fail(source, line, "result must be a whole number");
    } else if (key == "behaviour") {
        if (!parseAccountBehaviour(value, account.behaviour))
            fail(source, line, "behaviour must be answer, silent, close or malformed");
    } else if (key == "token") {
        if (!tokenProblem(value).empty())
            fail(source, line, tokenProblem(value));
        account.token = std::string(value);
    } else if (key == "billing") {
        if (!parseNumber(value, account.billing))
            fail(source, line, "billing must be a number from 0 to 4294967295");
    } else if (key == "gameid") {
        // Splitting at the last space lets a name contain spaces: "Iron Warrior 3" gives the name
        // "Iron Warrior" and the state 3.
        const std::size_t space = value.find_last_of(' ');
        GameIdEntry entry;
        if (space == std::string_view::npos || !parseNumber(value.substr(space + 1), entry.state))
            fail(source, line, "gameid needs a name, a space and a state number");
        entry.name = std::string(trim(value.substr(0, space)));
        if (!gameIdNameProblem(entry.name).empty())
            fail(source, line, gameIdNameProblem(entry.name));
        // Tested before the push, so the list may reach `kMaxGameIds` entries and the next line is
        // refused.
        if (account.gameIds.size() == kMaxGameIds)
            fail(source, line, "more than 64 game IDs");
        account.gameIds.push_back(std::move(entry));
    } else {
        fail(source, line, "unknown key '" + std::string(key) + "'");
    }
}

// The launcher sends names and passwords in GBK. A character GBK lacks would reach the
// wire as '?', so two names differing only there would share one account; such texts are
// refused instead. Converting there and back shows the loss (and invalid UTF-8 as well).
bool writableInGbk(std::string_view utf8) {
    return gbkToUtf8(utf8ToGbk(utf8)) == utf8;
}

} // namespace

// The GBK check comes before the length check, so the length is measured on a faithful conversion.
// Outer spaces are refused because names are compared exactly: "alice" and " alice" would be two
// accounts that look alike in the file.
std::string accountNameProblem(std::string_view user) {
    if (user.empty())
        return "the user name is empty";
    if (!writableInGbk(user))
        return "the user name has characters that cannot be written in GBK, the encoding the "
               "launcher sends (an emoji, for instance); choose another name";
    // The limit counts wire bytes, not characters: a Chinese character takes two bytes in GBK, so
    // 20 of them fill the 40 bytes.
    if (utf8ToGbk(user).size() > kMaxUserBytes)
        return "the user name is longer than 40 bytes in GBK";
    if (user.front() == ' ' || user.back() == ' ')
        return "the user name starts or ends with a space";
    for (char c : user) {
        // Without the cast, a platform with signed `char` would see the bytes of a multi-byte
        // UTF-8 character as negative, hence below 0x20, and refuse the name.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']')
            return "the user name contains a control character or a bracket";
    }
    return "";
}

// Spaces and brackets are allowed here, unlike in a user name, because the file receives the hash
// and not the password. `setPassword` tests only the user name, so this check is left to its
// callers.
std::string passwordProblem(std::string_view password) {
    if (password.empty())
        return "the password is empty";
    if (!writableInGbk(password))
        return "the password has characters that cannot be written in GBK, the encoding the "
               "launcher sends (an emoji, for instance); choose another password";
    if (utf8ToGbk(password).size() > kMaxPasswordBytes)
        return "the password is longer than 30 bytes in GBK, which no client can send";
    return "";
}

AccountStore AccountStore::parse(std::string_view text, const std::string& source) {
    AccountStore store;
    Account current;
    bool inSection = false;
    int sectionLine = 0;
    forEachSettingLine(text, [&](int lineNumber, std::string_view line) {
        if (line.front() == '[') {
            if (line.back() != ']')
                fail(source, lineNumber, "section line must end with ']'");
            // A section is known to be complete only when the next one starts, so the previous
            // account is added here and the last one after the loop.
            if (inSection)
                store.add(std::move(current), source, sectionLine);
            // A move leaves plain fields such as `result` and `behaviour` as they were, so without
            // this reset they would carry over into the next account.
            current = Account();
            // "[alice]" has 7 characters, so 5 are taken from position 1. A lone "[" has already
            // failed the test for ']', so the length is at least 2; "[]" gives an empty name,
            // which is refused below.
            current.user = std::string(line.substr(1, line.size() - 2));
            const std::string problem = accountNameProblem(current.user);
            if (!problem.empty())
                fail(source, lineNumber, problem);
            inSection = true;
            // Kept so that a missing password or a duplicate name, noticed only when the section
            // ends, is reported at the section's own line.
            sectionLine = lineNumber;
            return;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            fail(source, lineNumber, "expected 'key = value'");
        if (!inSection)
            fail(source, lineNumber, "a setting before the first [account] line");
        // The split is at the first '=', so a value may contain more of them: "token = a=b" gives
        // the value "a=b".
        setField(current, trim(line.substr(0, equals)), trim(line.substr(equals + 1)), source,
                 lineNumber);
    });
    if (inSection)
        store.add(std::move(current), source, sectionLine);
    store.makeDummyHash();
    return store;
}

// Counts the accounts per iteration count and takes the most frequent one. With no accounts the
// loop does not run and `kDefaultPasswordIterations` stays.
void AccountStore::makeDummyHash() {
    std::map<int, std::size_t> uses;
    for (const Account& a : m_accounts)
        ++uses[passwordHashIterations(a.passwordHash)];
    int iterations = kDefaultPasswordIterations;
    std::size_t most = 0;
    for (const auto& [count, accounts] : uses) {
        // The map runs from low to high counts, so `>=` settles a tie in favour of the higher one:
        // two accounts at 100000 and two at 200000 give 200000.
        if (accounts >= most) {
            iterations = count;
            most = accounts;
        }
    }
    m_dummyHash = makeDummyPasswordHash(iterations);
}

// Both checks come before the push, so a refused account leaves the list and the index unchanged.
void AccountStore::add(Account account, const std::string& source, int line) {
    if (account.passwordHash.empty())
        fail(source, line, "account '" + account.user + "' has no password line");
    if (find(account.user))
        fail(source, line, "account '" + account.user + "' appears twice");
    m_accounts.push_back(std::move(account));
    rebuildIndex();
}

// Stores positions rather than pointers, because `push_back` may move the accounts in memory.
// Names that pass `accountNameProblem` survive the trip to GBK and back, so two different names
// cannot share a key here.
void AccountStore::rebuildIndex() {
    m_byWireName.clear();
    for (std::size_t i = 0; i < m_accounts.size(); ++i)
        m_byWireName[utf8ToGbk(m_accounts[i].user)] = i;
}

AccountStore AccountStore::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read accounts file " + file.string() + ": " +
                                 std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.string());
}

AccountStore AccountStore::loadOrEmpty(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return AccountStore();
    return load(file);
}

std::string AccountStore::serialize() const {
    std::string out = "# billing-server accounts; passwords are salted PBKDF2 hashes.\n";
    for (const Account& a : m_accounts) {
        out += "\n[" + a.user + "]\n";
        out += "password = " + a.passwordHash + "\n";
        out += "result = " + std::to_string(a.result) + "\n";
        out += std::string("behaviour = ") + accountBehaviourName(a.behaviour) + "\n";
        // An empty token gets no line; `parse` then leaves the field at its default, which is
        // empty too.
        if (!a.token.empty())
            out += "token = " + a.token + "\n";
        out += "billing = " + std::to_string(a.billing) + "\n";
        for (const GameIdEntry& g : a.gameIds)
            out += "gameid = " + g.name + " " + std::to_string(g.state) + "\n";
    }
    return out;
}

// The pointer leads into `m_accounts` and may dangle once `setPassword` appends an account. The
// map's `std::less<>` lets it search by `string_view` without building a string.
const Account* AccountStore::findByWireName(std::string_view gbkName) const {
    const auto it = m_byWireName.find(gbkName);
    return it == m_byWireName.end() ? nullptr : &m_accounts[it->second];
}

// The outcome starts as `Unknown`, so a miss needs no branch. `Unavailable` does not occur here,
// as the accounts are in memory. The account is copied, so the result does not depend on the store
// afterwards.
AccountLookup AccountStore::lookup(std::string_view gbkName) {
    AccountLookup found;
    if (const Account* account = findByWireName(gbkName)) {
        found.outcome = AccountLookup::Outcome::Found;
        found.account = *account;
    }
    return found;
}

const Account* AccountStore::find(std::string_view user) const {
    for (const Account& a : m_accounts) {
        if (a.user == user)
            return &a;
    }
    return nullptr;
}

void AccountStore::setPassword(const std::string& user, std::string_view gbkPassword,
                               int iterations) {
    const std::string problem = accountNameProblem(user);
    if (!problem.empty())
        throw std::invalid_argument(problem);
    const std::string hash = makePasswordHash(gbkPassword, iterations);
    for (Account& a : m_accounts) {
        if (a.user == user) {
            a.passwordHash = hash;
            // The name and position are unchanged, so the index still holds; only the append below
            // needs a rebuild.
            return;
        }
    }
    Account account;
    account.user = user;
    account.passwordHash = hash;
    m_accounts.push_back(std::move(account));
    rebuildIndex();
}

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/billing-server/AccountRecord.h"
#include "tools/billing-server/AccountSource.h"

// The accounts file: UTF-8 text, one section per account.
//
//   [alice]
//   password = pbkdf2-sha256:100000:SALT:HASH
//   result = 0
//   behaviour = answer          (answer, silent, close or malformed)
//   token = 5d41402abc4b2a76
//   billing = 5
//   gameid = Warrior 0          (name, a space, the state; repeat for each game ID)
//
// Lines starting with '#' or ';' are comments. A password is never stored in the clear.
// Read once; lookups do not change it, so the check threads may share it.
class AccountStore : public AccountSource {
public:
    // Throws std::runtime_error naming the file and line when the file cannot be read or a
    // line is wrong. A missing file is an error too, except for `loadOrEmpty`.
    static AccountStore load(const std::filesystem::path& file);
    static AccountStore loadOrEmpty(const std::filesystem::path& file);
    static AccountStore parse(std::string_view text, const std::string& source);

    // The accounts as a fresh file (all fields, no comments).
    std::string serialize() const;

    // Looks an account up by its name as it arrives on the wire (GBK bytes).
    const Account* findByWireName(std::string_view gbkName) const;
    const Account* find(std::string_view user) const;

    // Adds the account (answering 0, no game IDs) or replaces its password hash.
    void setPassword(const std::string& user, std::string_view gbkPassword, int iterations);

    std::size_t size() const { return m_accounts.size(); }

    // What the password of an unknown user is checked against, so that the answer takes as
    // long as a wrong password for a known user: a hash no password matches, made with the
    // iteration count most accounts use.
    const std::string& dummyPasswordHash() const override { return m_dummyHash; }

    AccountLookup lookup(std::string_view gbkName) override;

private:
    std::vector<Account> m_accounts;
    std::map<std::string, std::size_t, std::less<>> m_byWireName;
    std::string m_dummyHash;

    void add(Account account, const std::string& source, int line);
    void rebuildIndex();
    void makeDummyHash();
};

// Checks a user name for the accounts file: non-empty, writable in GBK, at most 40 GBK
// bytes, no brackets, no control characters, no leading or trailing spaces. Returns an
// error text or "".
std::string accountNameProblem(std::string_view user);

// Checks a new password (UTF-8, as typed): non-empty, writable in GBK, at most 30 GBK
// bytes. Returns an error text or "".
std::string passwordProblem(std::string_view password);

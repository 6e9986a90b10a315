/*
 * Shows, adds or changes one account, either in an accounts file or in a PostgreSQL database. The
 * command line is first resolved to an AccountsTarget, whose empty database string means that the
 * file is used; both the reading and the changing path branch on that. Setting an account also
 * reads a password from standard input, and only its hash enters the change. Refused input and
 * missing accounts are reported here with exit code 1, while other failures of the store pass to
 * the caller as exceptions.
 */
#include "tools/billing-server/AccountCommands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <termios.h>
#include <unistd.h>

#include "platform/Gbk.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsFileEdit.h"
#include "tools/billing-server/AccountsTable.h"
#include "tools/billing-server/PasswordCheckPool.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

// Reads one line without echoing it when standard input is a terminal.
std::string readPassword() {
    termios saved{};
    // Piped input fails this test, so it is read without a prompt and without touching terminal
    // settings.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // Works on a copy, because `saved` is needed unchanged to restore the terminal.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before the prompt, so that it does not become
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("password: ", stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line is ended here.
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Where an account command works: an accounts file, or the database a configuration names.
struct AccountsTarget {
    std::filesystem::path file;
    std::string database;
    int timeoutSeconds = kDefaultDatabaseTimeoutSeconds;
    // Messages print this text; for a database it is a fixed phrase, so the connection string does
    // not appear in them.
    std::string name() const { return database.empty() ? file.string() : "the accounts database"; }
};

AccountsTarget targetOf(const CommandLine& line) {
    AccountsTarget target;
    // An accounts file on the command line takes precedence, and the configuration is then not
    // even loaded.
    if (!line.accountsFile.empty()) {
        target.file = line.accountsFile;
        return target;
    }
    const ServerConfig config = ServerConfig::load(line.configFile);
    target.file = config.accountsFile;
    target.database = config.accountsDatabase;
    target.timeoutSeconds = config.databaseTimeoutSeconds;
    return target;
}

// Runs `work` on a fresh connection with the schema in place; the command line has all the
// time-out to itself.
template <typename Fn> auto withDatabase(const AccountsTarget& target, Fn work) {
    // One deadline covers connecting, preparing the schema and the work itself: with 10 seconds, a
    // connection that takes 4 leaves 6 for the rest.
    const auto deadline =
        PostgresConnection::Clock::now() + std::chrono::seconds(target.timeoutSeconds);
    PostgresConnection connection(target.database, deadline);
    accounts_table::prepare(connection, deadline);
    // The connection is closed on return, so `work` must return a value that does not depend on
    // it.
    return work(connection, deadline);
}

std::optional<Account> readAccount(const AccountsTarget& target, const std::string& user) {
    if (target.database.empty()) {
        const AccountStore store = AccountStore::load(target.file);
        const Account* account = store.find(user);
        // The account is copied because the store it was found in ends with this block.
        return account ? std::optional<Account>(*account) : std::nullopt;
    }
    return withDatabase(target, [&](PostgresConnection& c, auto deadline) {
        return accounts_table::read(c, user, deadline);
    });
}

int showAccount(const AccountsTarget& target, const std::string& user) {
    const std::optional<Account> account = readAccount(target, user);
    if (!account) {
        std::fprintf(stderr, "billing-server: there is no account '%s' in %s\n", user.c_str(),
                     target.name().c_str());
        return 1;
    }
    std::printf("user=%s\nresult=%d\nbehaviour=%s\ntoken=%s\nbilling=%u\n", account->user.c_str(),
                static_cast<int>(account->result), accountBehaviourName(account->behaviour),
                account->token.c_str(), static_cast<unsigned>(account->billing));
    for (const GameIdEntry& g : account->gameIds)
        std::printf("gameid=%s\t%d\n", g.name.c_str(), static_cast<int>(g.state));
    return 0;
}

int changeAccount(const CommandLine& line) {
    // A copy, since the command line is const and the password hash is added to the change below.
    AccountChange change = line.change;
    if (line.command == AccountCommand::Set) {
        std::string password = readPassword();
        const std::string problem = passwordProblem(password);
        if (!problem.empty()) {
            std::fprintf(stderr, "billing-server: %s; nothing changed\n", problem.c_str());
            return 1;
        }
        // The hash is made from the GBK bytes, the encoding in which a login request carries the
        // password. Hashing the UTF-8 text would give a different hash for any non-ASCII password.
        std::string gbkPassword = utf8ToGbk(password);
        change.passwordHash = makePasswordHash(gbkPassword, line.iterations);
        forgetPassword(password);
        forgetPassword(gbkPassword);
    }
    const AccountsTarget target = targetOf(line);
    bool existed = false;
    try {
        if (target.database.empty())
            existed = changeAccountInFile(target.file, change);
        else
            existed = withDatabase(target, [&](PostgresConnection& c, auto deadline) {
                return accounts_table::apply(c, change, deadline);
            });
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "billing-server: %s; nothing changed\n", e.what());
        return 1;
    }
    // A new account is reported as "added" even though a password was set with it. For an existing
    // one, the presence of a hash decides between the other two texts.
    const char* what = !existed              ? "added"
                       : change.passwordHash ? "changed the password of"
                                             : "changed";
    std::fprintf(stderr, "billing-server: %s account '%s' in %s\n", what, change.user.c_str(),
                 target.name().c_str());
    return 0;
}

} // namespace

int runAccountCommand(const CommandLine& line) {
    if (line.command == AccountCommand::Show)
        return showAccount(targetOf(line), line.change.user);
    return changeAccount(line);
}

// billing-server: the reference billing server for tests and demonstrations.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "platform/Gbk.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsFileEdit.h"
#include "tools/billing-server/AccountsTable.h"
#include "tools/billing-server/BillingServer.h"
#include "tools/billing-server/ConfigText.h"
#include "tools/billing-server/MetricsResponder.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/PostgresAccounts.h"
#include "tools/billing-server/ServerConfig.h"
#include "tools/billing-server/ServerMetrics.h"
#include "tools/billing-server/WireLimits.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop.store(true);
}

const char* const kUsage =
    "usage:\n"
    "  billing-server --config FILE [--listen ADDRESS] [--port PORT]\n"
    "      serves logins; FILE names the accounts (a file or a database), the key-exchange\n"
    "      group and the limits; --listen and --port override the file's address and port\n"
    "  billing-server (--config FILE | --accounts FILE) --set-account USER [VALUES]\n"
    "      adds USER or changes its password, read from standard input, in the accounts\n"
    "      that FILE names (--config) or in the accounts file FILE (--accounts)\n"
    "  billing-server (--config FILE | --accounts FILE) --change-account USER VALUES\n"
    "      changes values of an existing account, leaving its password\n"
    "  billing-server (--config FILE | --accounts FILE) --show-account USER\n"
    "      prints the account's values (never its password hash)\n"
    "  VALUES: --result N, --behaviour answer|silent|close|malformed, --token TEXT,\n"
    "      --billing N, --gameid NAME:STATE (repeat for each; replaces all game IDs),\n"
    "      --no-gameids (removes all game IDs), --iterations N (PBKDF2 cost of a new\n"
    "      password hash, default 100000)\n"
    "  billing-server --help\n"
    "      prints this text\n"
    "See README.md next to the server's sources for every setting.\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "billing-server: %s\n%s", problem.c_str(), kUsage);
    return 1;
}

// Several threads log (the database's outage lines come from the check threads); one
// fprintf per line keeps lines whole.
void logLine(const std::string& line) {
    std::fprintf(stderr, "billing-server: %s\n", line.c_str());
}

template <typename T> bool parseNumberIn(const std::string& text, T low, T high, T& value) {
    return config_text::parseNumber(text, value) && value >= low && value <= high;
}

// Reads one line without echoing it when standard input is a terminal.
std::string readPassword() {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("password: ", stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

enum class AccountCommand { None, Set, Change, Show };

struct CommandLine {
    std::string configFile, accountsFile, listen;
    int port = -1;
    int iterations = kDefaultPasswordIterations;
    AccountCommand command = AccountCommand::None;
    AccountChange change;
    bool valuesGiven = false;
};

// Where an account command works: an accounts file, or the database a configuration names.
struct AccountsTarget {
    std::filesystem::path file;
    std::string database;
    int timeoutSeconds = kDefaultDatabaseTimeoutSeconds;
    std::string name() const { return database.empty() ? file.string() : "the accounts database"; }
};

AccountsTarget targetOf(const CommandLine& line) {
    AccountsTarget target;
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
    const auto deadline =
        PostgresConnection::Clock::now() + std::chrono::seconds(target.timeoutSeconds);
    PostgresConnection connection(target.database, deadline);
    accounts_table::prepare(connection, deadline);
    return work(connection, deadline);
}

std::optional<Account> readAccount(const AccountsTarget& target, const std::string& user) {
    if (target.database.empty()) {
        const AccountStore store = AccountStore::load(target.file);
        const Account* account = store.find(user);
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
    AccountChange change = line.change;
    if (line.command == AccountCommand::Set) {
        std::string password = readPassword();
        const std::string problem = passwordProblem(password);
        if (!problem.empty()) {
            std::fprintf(stderr, "billing-server: %s; nothing changed\n", problem.c_str());
            return 1;
        }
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
    const char* what = !existed              ? "added"
                       : change.passwordHash ? "changed the password of"
                                             : "changed";
    std::fprintf(stderr, "billing-server: %s account '%s' in %s\n", what, change.user.c_str(),
                 target.name().c_str());
    return 0;
}

int serve(const std::string& configFile, const std::string& listen, int port) {
    ServerConfig config = ServerConfig::load(configFile);
    if (!listen.empty())
        config.listenAddress = listen;
    if (port >= 0)
        config.port = port;
    ServerMetrics metrics;
    std::unique_ptr<AccountSource> accounts;
    std::string accountsText;
    if (config.accountsDatabase.empty()) {
        auto store = std::make_unique<AccountStore>(AccountStore::load(config.accountsFile));
        accountsText = std::to_string(store->size()) + " accounts";
        accounts = std::move(store);
    } else {
        auto database = std::make_unique<PostgresAccounts>(
            config.accountsDatabase, config.databaseConnections,
            std::chrono::seconds(config.databaseTimeoutSeconds), &metrics, logLine);
        // Served either way: logins wait for the database as they would during an outage.
        database->checkNow();
        accountsText = "accounts in the database";
        accounts = std::move(database);
    }
    BillingServer server(config, *accounts, logLine);
    server.setMetrics(&metrics);
    const int bound = server.listen();
    std::unique_ptr<MetricsResponder> metricsResponder;
    if (!config.metricsAddress.empty()) {
        metricsResponder = std::make_unique<MetricsResponder>(
            config.metricsAddress, config.metricsPort, [&metrics] { return metrics.render(); },
            logLine);
        logLine("serving metrics on http://" + config.metricsAddress + ":" +
                std::to_string(metricsResponder->port()) + "/metrics");
    }
    logLine("listening on " + config.listenAddress + ":" + std::to_string(bound) + " with " +
            accountsText);
    if (config.port == 0) {
        std::printf("%d\n", bound);
        std::fflush(stdout);
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    server.run(g_stop);
    logLine("stopped");
    return 0;
}

// Reads the options into `line`; an error text or "".
std::string parseCommandLine(int argc, char** argv, CommandLine& line) {
    const std::map<std::string, AccountCommand> commands = {
        {"--set-account", AccountCommand::Set},
        {"--change-account", AccountCommand::Change},
        {"--show-account", AccountCommand::Show}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-gameids") {
            line.change.gameIds.emplace();
            line.valuesGiven = true;
            continue;
        }
        if (i + 1 >= argc)
            return "option " + arg + " needs a value (or is unknown)";
        const std::string value = argv[++i];
        const bool isValue = arg == "--result" || arg == "--behaviour" || arg == "--token" ||
                             arg == "--billing" || arg == "--gameid";
        line.valuesGiven = line.valuesGiven || isValue;
        if (commands.count(arg)) {
            if (line.command != AccountCommand::None)
                return "give one of --set-account, --change-account and --show-account";
            line.command = commands.at(arg);
            line.change.user = value;
        } else if (arg == "--config") {
            line.configFile = value;
        } else if (arg == "--accounts") {
            line.accountsFile = value;
        } else if (arg == "--listen") {
            line.listen = value;
        } else if (arg == "--port") {
            if (!parseNumberIn(value, 0, 65535, line.port))
                return "port must be a number from 0 to 65535";
        } else if (arg == "--iterations") {
            if (!parseNumberIn(value, 1, 10000000, line.iterations))
                return "iterations must be a number from 1 to 10000000";
        } else if (arg == "--result") {
            std::int32_t result = 0;
            if (!config_text::parseNumber(value, result))
                return "result must be a whole number";
            line.change.result = result;
        } else if (arg == "--behaviour") {
            AccountBehaviour behaviour{};
            if (!parseAccountBehaviour(value, behaviour))
                return "behaviour must be answer, silent, close or malformed";
            line.change.behaviour = behaviour;
        } else if (arg == "--token") {
            if (!tokenProblem(value).empty())
                return tokenProblem(value);
            line.change.token = value;
        } else if (arg == "--billing") {
            std::uint32_t billing = 0;
            if (!config_text::parseNumber(value, billing))
                return "billing must be a number from 0 to 4294967295";
            line.change.billing = billing;
        } else if (arg == "--gameid") {
            const std::size_t colon = value.rfind(':');
            GameIdEntry entry;
            if (colon == std::string::npos ||
                !config_text::parseNumber(value.substr(colon + 1), entry.state))
                return "--gameid needs NAME:STATE, e.g. Mage:-4";
            entry.name = value.substr(0, colon);
            if (!gameIdNameProblem(entry.name).empty())
                return gameIdNameProblem(entry.name);
            if (!line.change.gameIds)
                line.change.gameIds.emplace();
            if (line.change.gameIds->size() == kMaxGameIds)
                return "more than 64 game IDs";
            line.change.gameIds->push_back(entry);
        } else {
            return "unknown option " + arg;
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    CommandLine line;
    const std::string problem = parseCommandLine(argc, argv, line);
    if (!problem.empty())
        return usage(problem);
    try {
        if (line.command != AccountCommand::None) {
            if (line.accountsFile.empty() == line.configFile.empty())
                return usage("an account command needs either --config FILE or --accounts FILE");
            if (!line.listen.empty() || line.port >= 0)
                return usage("--listen and --port are for serving, not for account commands");
            const std::string nameProblem = accountNameProblem(line.change.user);
            if (!nameProblem.empty()) {
                std::fprintf(stderr, "billing-server: %s; nothing changed\n", nameProblem.c_str());
                return 1;
            }
            if (line.command == AccountCommand::Show) {
                if (line.valuesGiven)
                    return usage("--show-account takes no values to set");
                return showAccount(targetOf(line), line.change.user);
            }
            if (line.command == AccountCommand::Change && !line.valuesGiven)
                return usage("--change-account needs at least one value to set");
            return changeAccount(line);
        }
        if (line.valuesGiven)
            return usage("account values need --set-account or --change-account");
        if (line.configFile.empty() || !line.accountsFile.empty())
            return usage("serving needs --config FILE (the accounts are named in it)");
        return serve(line.configFile, line.listen, line.port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "billing-server: %s\n", e.what());
        return 1;
    }
}

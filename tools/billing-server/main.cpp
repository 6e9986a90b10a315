// billing-server: the reference billing server.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/billing-server/AccountCommands.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/BillingServer.h"
#include "tools/billing-server/CommandLine.h"
#include "tools/billing-server/MetricsResponder.h"
#include "tools/billing-server/PostgresAccounts.h"
#include "tools/billing-server/ServerConfig.h"
#include "tools/billing-server/ServerMetrics.h"

namespace {

// Set by the signal handler and handed to BillingServer::run() by reference as its request to
// stop.
std::atomic<bool> g_stop{false};

// Only stores the flag: very little may be done inside a signal handler, and logging or freeing
// memory is not among it.
void onSignal(int) {
    g_stop.store(true);
}

// Goes to standard output for --help and to standard error after a wrong command line.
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

// Returns the exit code, so that main can write "return usage(...)".
int usage(const std::string& problem) {
    std::fprintf(stderr, "billing-server: %s\n%s", problem.c_str(), kUsage);
    return 1;
}

// Several threads log (the database's outage lines come from the check threads); one
// fprintf per line keeps lines whole.
void logLine(const std::string& line) {
    std::fprintf(stderr, "billing-server: %s\n", line.c_str());
}
// Loads the settings, applies the command line's overrides, opens the accounts, binds the sockets
// and then stays in run() until a signal arrives. An empty listen or a negative port means the
// option was not given. Failures leave as exceptions, which main reports.
int serve(const std::string& configFile, const std::string& listen, int port) {
    ServerConfig config = ServerConfig::load(configFile);
    if (!listen.empty())
        config.listenAddress = listen;
    // Zero counts as given, so --port 0 asks for a free port even when the file names a fixed one.
    if (port >= 0)
        config.port = port;
    // Declared before the accounts, the server and the responder, which are given its address or a
    // reference to it. Locals are destroyed in reverse order, so it outlives all of them; keep it
    // first.
    ServerMetrics metrics;
    std::unique_ptr<AccountSource> accounts;
    std::string accountsText;
    // A database connection string wins: when it is set, accountsFile is not looked at here.
    if (config.accountsDatabase.empty()) {
        auto store = std::make_unique<AccountStore>(AccountStore::load(config.accountsFile));
        // The size is read before the move below, which leaves store empty.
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
    // The port really bound, which differs from config.port when that is 0.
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
    // Standard output carries nothing but the number, as log lines go to standard error, so a
    // program that starts the server can read the port from it. The flush is needed because output
    // to a pipe is buffered and would otherwise stay unseen while run() is busy.
    if (config.port == 0) {
        std::printf("%d\n", bound);
        std::fflush(stdout);
    }
    // Until the handlers are installed, a SIGTERM or Ctrl-C has its usual effect and ends the
    // process during start-up; afterwards it only sets g_stop.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    server.run(g_stop);
    logLine("stopped");
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    // Looked for before parsing, so --help works anywhere on the line, even beside arguments that
    // would be rejected.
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
            // The two are equal when both options are missing or both are given; exactly one must
            // name the accounts.
            if (line.accountsFile.empty() == line.configFile.empty())
                return usage("an account command needs either --config FILE or --accounts FILE");
            if (!line.listen.empty() || line.port >= 0)
                return usage("--listen and --port are for serving, not for account commands");
            // Checked before runAccountCommand, so a bad name is turned down before the accounts
            // are touched.
            const std::string nameProblem = accountNameProblem(line.change.user);
            if (!nameProblem.empty()) {
                std::fprintf(stderr, "billing-server: %s; nothing changed\n", nameProblem.c_str());
                return 1;
            }
            if (line.command == AccountCommand::Show) {
                if (line.valuesGiven)
                    return usage("--show-account takes no values to set");
                return runAccountCommand(line);
            }
            // Only --change-account insists on values; --set-account may come without any, since
            // it sets a password anyway.
            if (line.command == AccountCommand::Change && !line.valuesGiven)
                return usage("--change-account needs at least one value to set");
            return runAccountCommand(line);
        }
        // From here on there is no account command, so the only thing left to do is serve.
        if (line.valuesGiven)
            return usage("account values need --set-account or --change-account");
        if (line.configFile.empty() || !line.accountsFile.empty())
            return usage("serving needs --config FILE (the accounts are named in it)");
        return serve(line.configFile, line.listen, line.port);
    } catch (const std::exception& e) {
        // Errors from the configuration, the accounts or the sockets end up here as one line and
        // exit code 1, the same code as a usage error.
        std::fprintf(stderr, "billing-server: %s\n", e.what());
        return 1;
    }
}

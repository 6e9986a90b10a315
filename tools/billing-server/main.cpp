// billing-server: the reference billing server for tests and demonstrations.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "platform/Gbk.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsFileEdit.h"
#include "tools/billing-server/BillingServer.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop.store(true);
}

const char* const kUsage =
    "usage:\n"
    "  billing-server --config FILE [--listen ADDRESS] [--port PORT]\n"
    "      serves logins; FILE names the accounts file, the key-exchange group and the\n"
    "      limits; --listen and --port override the file's address and port\n"
    "  billing-server --accounts FILE --set-account USER [--iterations N]\n"
    "      adds USER to the accounts file or changes its password, read from standard\n"
    "      input; N is the PBKDF2 iteration count (default 100000)\n"
    "  billing-server --help\n"
    "      prints this text\n"
    "See README.md next to the server's sources for every setting.\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "billing-server: %s\n%s", problem.c_str(), kUsage);
    return 1;
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "billing-server: %s\n", line.c_str());
}

bool parseInt(const std::string& text, int low, int high, int& value) {
    try {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value >= low && value <= high;
    } catch (const std::exception&) {
        return false;
    }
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

int setAccount(const std::string& accountsFile, const std::string& user, int iterations) {
    const std::string password = readPassword();
    const std::string problem = passwordProblem(password);
    if (!problem.empty()) {
        std::fprintf(stderr, "billing-server: %s; nothing changed\n", problem.c_str());
        return 1;
    }
    const std::string gbkPassword = utf8ToGbk(password);
    const bool existed = setAccountPassword(accountsFile, user, gbkPassword, iterations);
    std::fprintf(stderr, "billing-server: %s account '%s' in %s\n",
                 existed ? "changed the password of" : "added", user.c_str(), accountsFile.c_str());
    return 0;
}

int serve(const std::string& configFile, const std::string& listen, int port) {
    ServerConfig config = ServerConfig::load(configFile);
    if (!listen.empty())
        config.listenAddress = listen;
    if (port >= 0)
        config.port = port;
    const AccountStore accounts = AccountStore::load(config.accountsFile);
    BillingServer server(config, accounts, logLine);
    const int bound = server.listen();
    logLine("listening on " + config.listenAddress + ":" + std::to_string(bound) + " with " +
            std::to_string(accounts.size()) + " accounts");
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

} // namespace

int main(int argc, char** argv) {
    std::string configFile, accountsFile, user, listen;
    int port = -1;
    int iterations = kDefaultPasswordIterations;
    bool setAccountMode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage("option " + arg + " needs a value (or is unknown)");
        const std::string value = argv[++i];
        if (arg == "--config") {
            configFile = value;
        } else if (arg == "--accounts") {
            accountsFile = value;
        } else if (arg == "--set-account") {
            user = value;
            setAccountMode = true;
        } else if (arg == "--listen") {
            listen = value;
        } else if (arg == "--port") {
            if (!parseInt(value, 0, 65535, port))
                return usage("port must be a number from 0 to 65535");
        } else if (arg == "--iterations") {
            if (!parseInt(value, 1, 10000000, iterations))
                return usage("iterations must be a number from 1 to 10000000");
        } else {
            return usage("unknown option " + arg);
        }
    }
    try {
        if (setAccountMode) {
            if (accountsFile.empty() || !configFile.empty())
                return usage("--set-account needs --accounts FILE and no --config");
            const std::string problem = accountNameProblem(user);
            if (!problem.empty()) {
                std::fprintf(stderr, "billing-server: %s; nothing changed\n", problem.c_str());
                return 1;
            }
            return setAccount(accountsFile, user, iterations);
        }
        if (configFile.empty() || !accountsFile.empty())
            return usage("serving needs --config FILE (the accounts file is named in it)");
        return serve(configFile, listen, port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "billing-server: %s\n", e.what());
        return 1;
    }
}

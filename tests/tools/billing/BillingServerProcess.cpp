/*
 * Writes an accounts file and a server configuration into a temporary directory, starts the server
 * program on them and reads its port from the first line it prints. The constructor returns only
 * when that port is known, so a test can connect at once. The free functions at the end build
 * account texts to pass in.
 */
#include "tests/tools/billing/BillingServerProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/billing-server/PasswordHash.h"

namespace {

// The shipped configuration with port 0 and the test's limits.
std::string testConfig(const BillingServerProcess::Options& options) {
    // These values replace lines that the shipped file already has; a key without a line there is
    // not added.
    const std::map<std::string, std::string> values = {
        {"port", "0"},
        {"key_exchange", options.refuseKeyExchange ? "refuse" : "accept"},
        {"idle_timeout", std::to_string(options.idleTimeoutSeconds)},
        {"login_deadline", std::to_string(options.loginDeadlineSeconds)},
        {"max_clients", std::to_string(options.maxClients)},
        {"max_clients_per_address", std::to_string(options.maxClientsPerAddress)},
        {"failed_login_burst", std::to_string(options.failedLoginBurst)},
        {"failed_login_interval", std::to_string(options.failedLoginIntervalSeconds)},
        {"check_threads", std::to_string(options.checkThreads)},
    };
    std::string extra;
    if (!options.accountsDatabase.empty())
        extra += "accounts_database = " + options.accountsDatabase + "\n" +
                 "database_timeout = " + std::to_string(options.databaseTimeoutSeconds) + "\n";
    if (options.metrics)
        extra += "metrics_listen = 127.0.0.1:0\n";
    std::ifstream in(shippedServerConfigPath());
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        // The key ends at the first space or equals sign: "port = 5" gives "port". A line with
        // neither is its own key.
        const std::string key = line.substr(0, line.find_first_of(" ="));
        const auto value = values.find(key);
        // The accounts file gives way to the database lines appended at the end.
        if (key == "accounts" && !options.accountsDatabase.empty())
            continue;
        if (value != values.end())
            line = key + " = " + value->second;
        out << line << "\n";
    }
    return out.str() + extra;
}

} // namespace

std::string billingServerPath() {
    return BILLING_SERVER_PATH;
}
std::string billingProbePath() {
    return BILLING_PROBE_PATH;
}
std::string shippedServerConfigPath() {
    return SHIPPED_SERVER_CONFIG;
}

BillingServerProcess::BillingServerProcess(const std::string& accountsText)
    : BillingServerProcess(accountsText, Options()) {}

BillingServerProcess::BillingServerProcess(const std::string& accountsText, Options options) {
    writeFile(m_dir / "accounts.conf", accountsText);
    writeFile(m_dir / "server.conf", testConfig(options));
    m_process = std::make_unique<ChildProgram>(std::vector<std::string>{
        billingServerPath(), "--config", (m_dir / "server.conf").string()});
    const std::optional<std::string> line = m_process->readLine(std::chrono::seconds(20));
    try {
        // A missing line becomes an empty string, for which stoi throws, so it ends in the same
        // handler as text that does not start with a number.
        m_port = std::stoi(line.value_or(""));
    } catch (const std::exception&) {
        // A throwing constructor skips the destructor, so the server is stopped here, which also
        // yields its error output for the message.
        throw std::runtime_error("billing-server did not print its port: " +
                                 m_process->stop().standardError);
    }
    if (options.metrics) {
        // Logged before the port is printed.
        const std::string log = m_process->standardErrorNow();
        const std::string marker = "serving metrics on http://127.0.0.1:";
        const std::size_t at = log.find(marker);
        // Without the marker the port stays 0. atoi stops at the first character that is no digit,
        // so "9100/metrics" gives 9100.
        if (at != std::string::npos)
            m_metricsPort = std::atoi(log.c_str() + at + marker.size());
    }
}

BillingServerProcess::~BillingServerProcess() {
    if (!m_stopped)
        stop();
}

int BillingServerProcess::stop() {
    // Set first, so that the destructor does not stop the server a second time, even if the call
    // below throws.
    m_stopped = true;
    return m_process->stop().exitCode;
}

int BillingServerProcess::openDescriptors() const {
    const std::filesystem::path fds = "/proc/" + std::to_string(m_process->pid()) + "/fd";
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fds))
        ++count;
    return count;
}

std::string accountSection(const std::string& user, const std::string& password,
                           const std::string& extraLines, int iterations) {
    // The extra lines bring their own line feeds; the one added here leaves a blank line between
    // sections.
    return "[" + user + "]\npassword = " + makePasswordHash(password, iterations) + "\n" +
           extraLines + "\n";
}

std::string standardAccounts() {
    std::string text = accountSection("alice", "secret",
                                      "token = tok-alice-0123456789\n"
                                      "billing = 5\n"
                                      "gameid = 战士 0\n"
                                      "gameid = Mage -4\n"
                                      "gameid = Lent Out -3\n"
                                      "gameid = Odd 7\n");
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds.
    text += accountSection("nobody", "secret", "token = t0\nbilling = 2147483648\n");
    // The sign becomes part of the user name: -12 gives "code-12" and 7 gives "code7".
    for (int code : {-1, -2, -3, -12, -13, -14, 7})
        text += accountSection("code" + std::to_string(code), "secret",
                               "result = " + std::to_string(code) + "\n");
    text += accountSection("silent", "secret", "behaviour = silent\n");
    text += accountSection("closer", "secret", "behaviour = close\n");
    text += accountSection("broken", "secret", "behaviour = malformed\n");
    return text;
}

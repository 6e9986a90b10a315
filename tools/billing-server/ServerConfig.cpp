/*
 * Turns configuration text into a ServerConfig. load reads the file and passes its text to parse,
 * which takes the settings line by line through one chain of key comparisons. Rules that span
 * several keys are checked after the last line, so the order of the lines does not matter. A bad
 * line is reported through fail with its number, a broken rule across keys by a std::runtime_error
 * that names the source alone.
 */
#include "tools/billing-server/ServerConfig.h"

#include "tools/billing-server/ConfigText.h"
#include "tools/billing-server/ConnectionStringCheck.h"

#include <cctype>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

using config_text::fail;
using config_text::forEachSettingLine;
using config_text::parseNumber;
using config_text::trim;

// Both bounds are allowed values. The code here and in the callers counts on fail not returning;
// otherwise a refused number would be stored.
int parseInt(std::string_view text, int low, int high, const std::string& source, int line,
             const char* key) {
    int value = 0;
    if (!parseNumber(text, value) || value < low || value > high)
        fail(source, line,
             std::string(key) + " must be a number from " + std::to_string(low) + " to " +
                 std::to_string(high));
    return value;
}

// Accepts hexadecimal digits with spaces between groups, the way published primes are
// printed, and returns the digits alone.
std::string parseHex(std::string_view text, const std::string& source, int line, const char* key) {
    std::string digits;
    for (char c : text) {
        // Blanks are dropped wherever they stand: "FFFF C90F" becomes "FFFFC90F". Letter case is
        // kept, and an odd number of digits passes.
        if (c == ' ' || c == '\t')
            continue;
        // The cast matters where char is signed: isxdigit is undefined for negative values other
        // than EOF.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            fail(source, line, std::string(key) + " must be hexadecimal digits");
        digits += c;
    }
    if (digits.empty())
        fail(source, line, std::string(key) + " is empty");
    return digits;
}

// Metrics tell about logins and load; they are for the operator's scraper, not the world,
// so only a loopback address is accepted.
void parseMetricsListen(std::string_view value, ServerConfig& config, const std::string& source,
                        int line) {
    const std::size_t colon = value.rfind(':');
    in_addr address{};
    const std::string host(value.substr(0, colon == std::string_view::npos ? 0 : colon));
    // inet_pton takes dotted IPv4 addresses only, so a name such as "localhost" is refused.
    if (colon == std::string_view::npos || inet_pton(AF_INET, host.c_str(), &address) != 1)
        fail(source, line, "metrics_listen must be ADDRESS:PORT, e.g. 127.0.0.1:9187");
    if ((ntohl(address.s_addr) >> 24) != 127)
        fail(source, line, "metrics_listen must be a loopback address (127.x.x.x)");
    config.metricsAddress = host;
    config.metricsPort = parseInt(value.substr(colon + 1), 0, 65535, source, line, "metrics port");
}

} // namespace

ServerConfig ServerConfig::parse(std::string_view text, const std::string& source,
                                 const std::filesystem::path& folder) {
    ServerConfig config;
    // Keys must match exactly, letter case included. When a key comes twice, the later line
    // overwrites the earlier one; a key that is absent leaves the member as ServerConfig
    // initialises it.
    forEachSettingLine(text, [&](int lineNumber, std::string_view line) {
        // Only the first '=' splits the line, so a value may hold more of them: "accounts_database
        // = host=db user=billing" keeps "host=db user=billing" whole.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            fail(source, lineNumber, "expected 'key = value'");
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "listen") {
            // `value` is a view into `text`, which need not outlive this call, so the
            // configuration keeps a copy.
            config.listenAddress = std::string(value);
        } else if (key == "port") {
            config.port = parseInt(value, 0, 65535, source, lineNumber, "port");
        } else if (key == "generator") {
            config.generatorHex = parseHex(value, source, lineNumber, "generator");
        } else if (key == "prime") {
            config.primeHex = parseHex(value, source, lineNumber, "prime");
        } else if (key == "accounts") {
            // A relative path counts from `folder`; an absolute one replaces it, as the path
            // operator / does.
            config.accountsFile = folder / std::filesystem::path(std::string(value));
        } else if (key == "accounts_database") {
            if (value.empty())
                fail(source, lineNumber, "accounts_database needs a libpq connection string");
            // Checked here so that the message can name the line; PostgresConnection makes the
            // same check again before it connects.
            if (const std::optional<std::string> problem = connectionStringProblem(value))
                fail(source, lineNumber,
                     "accounts_database is no connection string libpq can read: " + *problem);
            config.accountsDatabase = std::string(value);
        } else if (key == "database_connections") {
            config.databaseConnections =
                parseInt(value, 1, 64, source, lineNumber, "database_connections");
        } else if (key == "database_timeout") {
            config.databaseTimeoutSeconds =
                parseInt(value, 1, 60, source, lineNumber, "database_timeout");
        } else if (key == "metrics_listen") {
            parseMetricsListen(value, config, source, lineNumber);
        } else if (key == "idle_timeout") {
            config.idleTimeoutSeconds =
                parseInt(value, 1, 86400, source, lineNumber, "idle_timeout");
        } else if (key == "login_deadline") {
            config.loginDeadlineSeconds =
                parseInt(value, 1, 3600, source, lineNumber, "login_deadline");
        } else if (key == "max_clients") {
            // The lower bound is 2 because max_clients_per_address is at least 1 and has to stay
            // below this value.
            config.maxClients = parseInt(value, 2, 10000, source, lineNumber, "max_clients");
        } else if (key == "max_clients_per_address") {
            config.maxClientsPerAddress =
                parseInt(value, 1, 10000, source, lineNumber, "max_clients_per_address");
        } else if (key == "key_exchange") {
            if (value != "accept" && value != "refuse")
                fail(source, lineNumber, "key_exchange must be accept or refuse");
            // Only the two words get past the check, so whatever is not "refuse" is "accept".
            config.refuseKeyExchange = value == "refuse";
        } else if (key == "failed_login_burst") {
            config.failedLoginBurst =
                parseInt(value, 1, 1000000, source, lineNumber, "failed_login_burst");
        } else if (key == "failed_login_interval") {
            config.failedLoginIntervalSeconds =
                parseInt(value, 1, 86400, source, lineNumber, "failed_login_interval");
        } else if (key == "check_threads") {
            config.checkThreads = parseInt(value, 0, 256, source, lineNumber, "check_threads");
        } else {
            // A misspelt key ends the parse; passing over it would leave the setting unchanged
            // without a word.
            fail(source, lineNumber, "unknown key '" + std::string(key) + "'");
        }
    });
    if (config.primeHex.empty())
        throw std::runtime_error(source + ": no 'prime' line (the key-exchange modulus)");
    // The two sides are equal when both are empty and when both are set, so one comparison catches
    // a missing source as well as a double one.
    if (config.accountsFile.empty() == config.accountsDatabase.empty())
        throw std::runtime_error(source + ": name the accounts with exactly one of 'accounts' (a "
                                          "file) and 'accounts_database' (a connection string)");
    // One address holding every slot would lock everybody else out.
    if (config.maxClientsPerAddress >= config.maxClients)
        throw std::runtime_error(
            source + ": max_clients_per_address (" + std::to_string(config.maxClientsPerAddress) +
            ") must be below max_clients (" + std::to_string(config.maxClients) + ")");
    return config;
}

ServerConfig ServerConfig::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read configuration file " + file.string() + ": " +
                                 std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // For a bare file name parent_path is empty, so a relative accounts path then counts from the
    // working directory.
    return parse(text.str(), file.string(), file.parent_path());
}

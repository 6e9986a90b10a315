#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The server's configuration file: "key = value" lines, '#' or ';' starts a comment.
//
//   listen = 127.0.0.1           address to bind (default 127.0.0.1)
//   port = 7000                  0 picks a free port and prints it on standard output
//   generator = 2                key-exchange generator, hexadecimal
//   prime = FFFF...              key-exchange modulus: a 1024-bit safe prime, hexadecimal
//   accounts = accounts.conf     relative to the configuration file's folder
//   accounts_database = ...      instead of accounts: a libpq connection string; servers
//                                sharing it share their accounts
//   database_connections = 4     connections to the accounts database at most
//   database_timeout = 3         seconds a login waits for the database at most
//   metrics_listen = 127.0.0.1:9187   serves /metrics (Prometheus); off when missing
//   idle_timeout = 30            seconds a client may stay silent before it is dropped
//   login_deadline = 10          seconds from connecting to a complete login request
//   max_clients = 256            when full, a newcomer replaces a connection that has not
//                                asked to log in, or is closed at once
//   max_clients_per_address = 16 connections from one IP address; below max_clients
//   key_exchange = accept        "refuse" answers every key exchange with a refusal
//   failed_login_burst = 10      failed logins one address may have in a row
//   failed_login_interval = 6    seconds after which one more failed login is allowed
//   check_threads = 0            password-check threads; 0 means one per processor core
// The launcher gives up on a login after 10 seconds, so a connection that has not delivered
// its login request by then is of no use to anyone and only holds a slot.
constexpr int kDefaultLoginDeadlineSeconds = 10;
// A player who mistypes a password a few times must not notice the limit on failed logins;
// a guesser must: ten failures at once, then one every six seconds (ten a minute).
constexpr int kDefaultFailedLoginBurst = 10;
constexpr int kDefaultFailedLoginIntervalSeconds = 6;

// A login must be answered well inside the launcher's 10 seconds, even when the database
// hangs: a player then sees the billing side's fault instead of a time-out.
constexpr int kDefaultDatabaseTimeoutSeconds = 3;
// Logins hold a connection only for one short query, so a few serve the check threads.
constexpr int kDefaultDatabaseConnections = 4;

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    int port = 0;
    std::string generatorHex = "2";
    std::string primeHex;
    std::filesystem::path accountsFile; // one of these two names the accounts
    std::string accountsDatabase;       // libpq connection string; may hold a password
    int databaseConnections = kDefaultDatabaseConnections;
    int databaseTimeoutSeconds = kDefaultDatabaseTimeoutSeconds;
    std::string metricsAddress; // empty: no metrics
    int metricsPort = 0;
    int idleTimeoutSeconds = 30;
    int loginDeadlineSeconds = kDefaultLoginDeadlineSeconds;
    int maxClients = 256;
    int maxClientsPerAddress = 16;
    bool refuseKeyExchange = false;
    int failedLoginBurst = kDefaultFailedLoginBurst;
    int failedLoginIntervalSeconds = kDefaultFailedLoginIntervalSeconds;
    int checkThreads = 0;

    // Throws std::runtime_error naming the file and line of the first problem.
    static ServerConfig parse(std::string_view text, const std::string& source,
                              const std::filesystem::path& folder);
    static ServerConfig load(const std::filesystem::path& file);
};

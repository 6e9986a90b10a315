#pragma once

#include <memory>
#include <string>

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"
#include "tools/billing-server/ServerConfig.h"

// Paths of the programs under test (set by CMake).
std::string billingServerPath();
std::string billingProbePath();
std::string shippedServerConfigPath();

// A real billing-server process on 127.0.0.1 at a free port (port 0 in its configuration),
// stopped by the destructor.
class BillingServerProcess {
public:
    struct Options {
        bool refuseKeyExchange = false;
        int idleTimeoutSeconds = 30;
        int loginDeadlineSeconds = 10;
        int maxClients = 256;
        int maxClientsPerAddress = 16;
        int failedLoginBurst = kDefaultFailedLoginBurst;
        int failedLoginIntervalSeconds = kDefaultFailedLoginIntervalSeconds;
        int checkThreads = 0;
        // When set, the accounts are in this database instead of the accounts file.
        std::string accountsDatabase;
        int databaseTimeoutSeconds = 3;
        // Serves /metrics on a free port of 127.0.0.1 (see metricsPort).
        bool metrics = false;
    };

    explicit BillingServerProcess(const std::string& accountsText);
    BillingServerProcess(const std::string& accountsText, Options options);
    ~BillingServerProcess();

    int port() const { return m_port; }
    // The port of /metrics; 0 without Options::metrics.
    int metricsPort() const { return m_metricsPort; }
    // The configuration the server runs with; account commands can name it too.
    std::string configPath() const { return (m_dir / "server.conf").string(); }
    std::string portText() const { return std::to_string(m_port); }
    // Open file descriptors of the server process (sockets included).
    int openDescriptors() const;
    // Stops the server; its exit code (0 after SIGTERM).
    int stop();
    // What the server has logged so far (all of it after stop).
    std::string log() const { return m_process->standardErrorNow(); }

private:
    TempDir m_dir;
    std::unique_ptr<ChildProgram> m_process;
    int m_port = 0;
    int m_metricsPort = 0;
    bool m_stopped = false;
};

// The accounts most tests use; every password is "secret".
//   alice    result 0, token, billing 5, four game IDs (one named in Chinese)
//   nobody   result 0, no game IDs
//   code-N   result N for N in -1 -2 -3 -12 -13 -14 7
//   silent, closer, broken   behaviours silent, close, malformed
std::string standardAccounts();
// One account section with the given lines after its password; the hash is cheap unless
// a test needs the real cost.
constexpr int kTestIterations = 1000;
std::string accountSection(const std::string& user, const std::string& password,
                           const std::string& extraLines, int iterations = kTestIterations);

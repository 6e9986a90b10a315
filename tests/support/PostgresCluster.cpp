#include "tests/support/PostgresCluster.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "tests/support/ChildProgram.h"

namespace {

constexpr const char* kSuperuser = "orben";
constexpr const char* kRootReplacement = "postgres";

bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

std::optional<std::filesystem::path> PostgresCluster::programFolder() {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb") &&
            std::filesystem::exists(entry.path() / "bin" / "pg_ctl"))
            found.push_back(entry.path() / "bin");
    }
    if (found.empty())
        return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.back(); // the newest version installed
}

PostgresCluster::PostgresCluster() {
    const auto programs = programFolder();
    if (!programs)
        throw std::runtime_error("PostgreSQL programs not found under /usr/lib/postgresql");
    m_programs = *programs;
    m_data = m_dir / "data";
    if (runningAsRoot()) {
        const passwd* owner = ::getpwnam(kRootReplacement);
        if (!owner)
            throw std::runtime_error("running as root, but there is no 'postgres' user to own "
                                     "the test cluster (install the postgresql package)");
        if (::chown(m_dir.str().c_str(), owner->pw_uid, owner->pw_gid) != 0)
            throw std::runtime_error("cannot give " + m_dir.str() + " to the postgres user");
    }
    // No fsync: the cluster lives for one test, and a test must stay quick.
    run("initdb",
        {"-D", m_data.string(), "-U", kSuperuser, "--auth=trust", "-E", "UTF8", "--locale=C", "-N"},
        true);
    writeFile(m_dir / "extra.conf", "listen_addresses = ''\n"
                                    "unix_socket_directories = '" +
                                        m_dir.str() +
                                        "'\n"
                                        "fsync = off\nsynchronous_commit = off\n"
                                        "full_page_writes = off\nshared_buffers = 16MB\n"
                                        "max_connections = 40\n");
    if (runningAsRoot()) {
        const passwd* owner = ::getpwnam(kRootReplacement);
        [[maybe_unused]] const int ignored =
            ::chown((m_dir / "extra.conf").c_str(), owner->pw_uid, owner->pw_gid);
    }
    const std::string conf = readFile(m_data / "postgresql.conf");
    writeFile(m_data / "postgresql.conf",
              conf + "\ninclude '" + (m_dir / "extra.conf").string() + "'\n");
    start();
}

PostgresCluster::~PostgresCluster() {
    if (!m_running)
        return;
    try {
        run("pg_ctl", {"-D", m_data.string(), "-m", "immediate", "-w", "stop"}, true);
    } catch (const std::exception&) {
        // The folder goes with TempDir either way; nothing more to do in a destructor.
    }
}

std::string PostgresCluster::connectionString(const std::string& database) const {
    return "host=" + m_dir.str() + " user=" + kSuperuser + " dbname=" + database;
}

void PostgresCluster::start() {
    run("pg_ctl",
        {"-D", m_data.string(), "-l", (m_dir / "server.log").string(), "-w", "-t", "60", "start"},
        true);
    m_running = true;
}

void PostgresCluster::stop() {
    run("pg_ctl", {"-D", m_data.string(), "-m", "fast", "-w", "stop"}, true);
    m_running = false;
}

std::string PostgresCluster::sql(const std::string& statements, const std::string& database) const {
    return run("psql",
               {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", connectionString(database),
                "-c", statements},
               false);
}

std::string PostgresCluster::run(const std::string& program,
                                 const std::vector<std::string>& arguments, bool asOwner) const {
    std::vector<std::string> command;
    if (asOwner && runningAsRoot())
        command = {"/usr/sbin/runuser", "-u", kRootReplacement, "--"};
    command.push_back((m_programs / program).string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // The programs look for their own files relative to the current folder at times; the
    // cluster's owner may not be allowed into ours.
    options.workingFolder = m_dir.path();
    const ChildResult result = runChild(command, options);
    if (result.exitCode != 0)
        throw std::runtime_error(program + " failed (exit " + std::to_string(result.exitCode) +
                                 "): " + result.standardError + result.standardOutput);
    return result.standardOutput;
}

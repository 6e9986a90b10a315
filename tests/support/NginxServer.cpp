/*
 * Runs a real nginx on a loopback port, with its configuration, logs and temporary files in a
 * folder made for this one server. The constructor picks a free port, writes the configuration,
 * starts nginx and polls the port until it accepts; if nginx ends early or takes too long, it
 * starts over with another port. The destructor stops nginx and then deletes the folder, so the
 * access log must be read while the object lives.
 */
#include "tests/support/NginxServer.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Port and address go in network byte order. Port 0 lets bind choose a free one.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string makeWorkDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orben-nginx-XXXXXX";
    // mkdtemp replaces the X's in place, so it is given the string's own buffer and `pattern` then
    // holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for nginx");
    return pattern;
}

void writeConfig(const std::filesystem::path& dir, const std::filesystem::path& root, int port,
                 const std::string& serverConfig) {
    const std::string d = dir.string();
    std::ofstream conf(dir / "nginx.conf");
    // Without a daemon or a master process nginx stays the very child that was started, so waiting
    // for it and stopping it by signal reach the server itself. The temporary paths keep it out of
    // system folders that a normal user may not write to. `root` is made absolute because nginx
    // would resolve a relative one against its -p folder, and `serverConfig` lands inside the
    // server block.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  log_format orben '$connection $status \"$request\" \"$http_range\" "
         << "$body_bytes_sent';\n  access_log " << d << "/access.log orben;\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n  keepalive_timeout 5;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n"
         << "    root " << std::filesystem::absolute(root).string() << ";\n"
         << "    location / { }\n"
         << serverConfig << "  }\n}\n";
}

} // namespace

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    // The kernel chose the port during bind, so it has to be read back. Closing the socket
    // releases the port, which is therefore free but not reserved.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A completed connect is the sign that something listens there; the connection is closed without
// sending a request.
bool loopbackPortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address = loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

NginxServer::NginxServer(const std::filesystem::path& root, const std::string& serverConfig)
    : m_workDir(makeWorkDir()) {
    const std::string nginx = "/usr/sbin/nginx";
    // Another process may take the port between the probe and nginx's bind: try a few.
    for (int attempt = 0; attempt < 5 && !m_nginx; ++attempt) {
        m_port = freeLoopbackPort();
        writeConfig(m_workDir, root, m_port, serverConfig);
        auto started = std::make_unique<ChildProgram>(std::vector<std::string>{
            nginx, "-p", m_workDir.string() + "/", "-c", (m_workDir / "nginx.conf").string(), "-e",
            (m_workDir / "error.log").string()});
        // Up to 500 checks 10 ms apart, about 5 seconds for each attempt. If none succeeds,
        // `started` is destroyed at the end of the attempt and the next one rewrites the
        // configuration with a new port.
        for (int i = 0; i < 500; ++i) {
            if (loopbackPortAccepts(m_port)) {
                m_nginx = std::move(started);
                break;
            }
            const std::optional<int> ended = started->waitFor(std::chrono::milliseconds(0));
            // 127 is the usual exit code for a program that could not be found, where another port
            // would not help. While nginx still runs, `ended` is empty and the comparison is
            // false.
            if (ended == 127)
                throw std::runtime_error("cannot start " + nginx + ": run scripts/bootstrap");
            if (ended)
                break; // nginx gave up (port taken): next attempt
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The destructor does not run when a constructor throws, so the folder stays and the log named
    // here can be read.
    if (!m_nginx)
        throw std::runtime_error("nginx did not start; see " + m_workDir.string() + "/error.log");
}

NginxServer::~NginxServer() {
    // nginx must be gone before its folder is removed, as it still writes logs there. Errors from
    // the removal are swallowed because a destructor must not throw.
    if (m_nginx)
        m_nginx->stop(SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(m_workDir, ignored);
}

std::string NginxServer::host() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

// Reads the whole log as it stands now, one line per finished request in the format set by
// writeConfig. A log that cannot be opened gives an empty string.
std::string NginxServer::accessLog() const {
    std::ifstream log(m_workDir / "access.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(log), {});
}

/*
 * Gives the login tests two kinds of local peer: a working billing server on its own thread, and a
 * socket that never answers. ServerThread listens before its thread starts, so port() is valid as
 * soon as the constructor returns. Its destructor sets the stop flag that run() was given and then
 * waits for the thread.
 */
#include "tests/launcher/session/ServerThread.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

std::string account(const std::string& user, const std::string& lines) {
    return "[" + user + "]\npassword = " + makePasswordHash("secret", 100) + "\n" + lines;
}

} // namespace

ServerThread::ServerThread(Options options) {
    m_accounts = AccountStore::parse(
        account("alice", "token = T0K\nbilling = 5\ngameid = 战士 0\ngameid = Mage -4\n") +
            account("closer", "behaviour = close\n") + account("silent", "behaviour = silent\n"),
        "test accounts");
    ServerConfig config = ServerConfig::load(SHIPPED_SERVER_CONFIG);
    // Port 0 asks the system for a free port, and listen() returns the one chosen, so tests do not
    // collide on a fixed number.
    config.port = 0;
    config.refuseKeyExchange = options.refuseKeyExchange;
    config.idleTimeoutSeconds = options.idleTimeoutSeconds;
    m_server = std::make_unique<BillingServer>(config, m_accounts, [](const std::string&) {});
    m_port = static_cast<std::uint16_t>(m_server->listen());
    // Started last, because the thread uses m_server and m_stop through this.
    m_thread = std::thread([this] { m_server->run(m_stop); });
}

ServerThread::~ServerThread() {
    m_stop.store(true);
    // Destroying a thread that is still joinable ends the process, and the server must outlive
    // run().
    m_thread.join();
}

SilentListener::SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The kernel completes connections waiting in the backlog, so a client's connect succeeds
    // although nothing here calls accept.
    listen(m_fd, 4);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    close(m_fd);
}

/*
 * Accepts TCP clients, feeds the bytes of each to its own ClientSession and sends back what the
 * session queues. listen() comes first, then run() or repeated poll() calls; a pass handles client
 * sockets, then finished password checks, then new connections, then time-outs. Input goes from
 * readFrom through the session to carryOn, which passes a login request on through
 * submitPasswordCheck and writes the output. The verdict comes back later through deliverVerdicts
 * and is matched by ticket, because positions in m_clients shift whenever drop erases one. A false
 * from a method that takes a Client& asks its caller to drop that client.
 */
#include "tools/billing-server/BillingServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client gets one recv of at most this size per pass. What is left keeps its socket readable, so
// the next poll returns to it and a fast sender cannot hold up the others.
constexpr std::size_t kReadChunk = 16384;
// A client that lets this much output pile up is not reading its answers.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
constexpr int kListenBacklog = 128;
constexpr auto kStopCheck = std::chrono::milliseconds(200);
// The poll list starts with the listening socket and the password-check pool.
constexpr std::size_t kFirstClientPollEntry = 2;

// Takes host byte order, the form kept in Client::address and the per-address maps, hence the
// htonl: 0x7F000001 gives 127.0.0.1.
std::string hostText(std::uint32_t host) {
    in_addr address{};
    address.s_addr = htonl(host);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string peerText(const sockaddr_in& address) {
    return hostText(ntohl(address.sin_addr.s_addr)) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

BillingServer::BillingServer(const ServerConfig& config, AccountSource& accounts, Log log)
    : m_config(config), m_accounts(accounts), m_log(std::move(log)),
      m_group(config.generatorHex, config.primeHex),
      m_failedLogins(config.failedLoginBurst,
                     std::chrono::seconds(config.failedLoginIntervalSeconds)),
      m_pool(accounts, static_cast<unsigned>(config.checkThreads)) {
    // The context points at this object's own group, so it is only good while the server lives and
    // stays in place.
    m_context.group = &m_group;
    m_context.accounts = &m_accounts;
    m_context.refuseKeyExchange = config.refuseKeyExchange;
    // Makes the sessions park a login request for takePasswordCheck instead of hashing on the
    // loop's thread, where one check would stall all clients.
    m_context.deferPasswordChecks = true;
    // Copied from the member, since the constructor's argument has been moved from by now.
    m_context.log = m_log;
}

// Both places need the pointer: the loop counts connections and checks through m_metrics, while
// the sessions count login answers through the context.
void BillingServer::setMetrics(ServerMetrics* metrics) {
    m_metrics = metrics;
    m_context.metrics = metrics;
}

BillingServer::~BillingServer() {
    for (Client& client : m_clients)
        ::close(client.fd);
    // Still -1 when listen() was not called or got no socket.
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

int BillingServer::listen() {
    const std::string where = m_config.listenAddress + ":" + std::to_string(m_config.port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_config.port));
    // inet_pton takes numeric addresses only, so a host name in the configuration ends here as an
    // error.
    if (inet_pton(AF_INET, m_config.listenAddress.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("listen address is not a dotted IPv4 address: " +
                                 m_config.listenAddress);
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
    const int one = 1;
    // Lets a restarted server bind its port again while connections of the previous run linger in
    // TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, kListenBacklog) != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
    // With port 0 the kernel picks a free port, so the real one has to be asked for after the
    // bind.
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void BillingServer::run(const std::atomic<bool>& stop) {
    while (!stop.load())
        poll(kStopCheck);
}

void BillingServer::poll(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.reserve(m_clients.size() + 2);
    fds.push_back({m_listenFd, POLLIN, 0});
    fds.push_back({m_pool.wakeFd(), POLLIN, 0});
    // Client i gets entry i + 2, so the first client is fds[2]. The event loop below relies on
    // this match.
    for (const Client& client : m_clients) {
        // A client whose login waits for its check is not read: what it sends meanwhile
        // stays in its socket, and a flood of requests slows only itself.
        short events = client.session->awaitingPasswordCheck() ? 0 : POLLIN;
        if (!client.session->output().empty())
            events |= POLLOUT;
        fds.push_back({client.fd, events, 0});
    }
    // A negative result, for instance after a signal, skips the events but not the time-outs and
    // gauges below.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    if (ready > 0) {
        // Walk backwards so that dropping a client does not shift the ones still to visit.
        for (std::size_t i = m_clients.size(); i-- > 0;) {
            const short revents = fds[i + kFirstClientPollEntry].revents;
            if (revents == 0)
                continue;
            // The reference holds only until the drop at the end of this round, which erases the
            // element.
            Client& client = m_clients[i];
            bool keep = true;
            // Hang-ups and errors are reported even when no events were asked for, so a client
            // waiting for its check is still noticed when it goes.
            if (client.session->awaitingPasswordCheck())
                keep = (revents & (POLLHUP | POLLERR)) == 0; // nobody left to answer
            else if (revents & (POLLIN | POLLHUP | POLLERR))
                keep = readFrom(client);
            if (keep && (revents & POLLOUT))
                keep = writeTo(client);
            if (!keep)
                drop(i, "");
        }
        // Only after the client entries are done: a verdict can drop any client, and fds would
        // then no longer line up with m_clients.
        if (fds[1].revents & POLLIN)
            deliverVerdicts();
        // Comes last because new clients have no entry in fds, and because the drops above may
        // have freed places for them.
        if (fds[0].revents & POLLIN)
            acceptClients();
    }
    // Runs on every pass, quiet ones included, so a client overstays its limit by about one poll
    // timeout at most while the loop is idle.
    dropSlowClients();
    updateGauges();
}

void BillingServer::updateGauges() {
    if (!m_metrics)
        return;
    m_metrics->setOpenConnections(m_clients.size());
    std::size_t held = 0;
    // Held checks sit in their clients and not in the pool, so the pool's own count misses them.
    for (const auto& [address, tickets] : m_heldChecks)
        held += tickets.size();
    m_metrics->setWaitingChecks(m_pool.waiting() + held);
}

void BillingServer::acceptClients() {
    while (true) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN ends the batch; other errors concern only that one client
        const std::uint32_t host = ntohl(address.sin_addr.s_addr);
        const std::string peer = peerText(address);
        const auto fromHost = m_clientsPerAddress.find(host);
        // Tested before the eviction below, so that an address already at its limit cannot push
        // out somebody else's connection.
        if (fromHost != m_clientsPerAddress.end() &&
            fromHost->second >= m_config.maxClientsPerAddress) {
            ::close(fd);
            if (m_metrics)
                m_metrics->countRefusedConnection("address_limit");
            m_log("refusing " + peer + ": already serving " + std::to_string(fromHost->second) +
                  " clients from its address");
            continue;
        }
        if (m_clients.size() >= static_cast<std::size_t>(m_config.maxClients) &&
            !evictForNewcomer(peer)) {
            ::close(fd);
            if (m_metrics)
                m_metrics->countRefusedConnection("server_full");
            m_log("refusing " + peer + ": already serving " + std::to_string(m_clients.size()) +
                  " clients that have all asked to log in");
            continue;
        }
        // Looked up afresh instead of through fromHost: the eviction may have dropped the last
        // client of this same address and erased its entry.
        ++m_clientsPerAddress[host];
        Client client;
        client.fd = fd;
        // Tickets count up and are not reused, unlike descriptors, so a late verdict for a
        // departed client cannot reach a newcomer that got the same fd.
        client.ticket = m_nextTicket++;
        client.session = std::make_unique<ClientSession>(m_context);
        client.connected = Clock::now();
        client.lastActivity = client.connected;
        client.address = host;
        client.peer = peer;
        // Appending keeps m_clients in connecting order, which evictForNewcomer needs. It may also
        // move the vector, so no Client reference may be held across it.
        m_clients.push_back(std::move(client));
    }
}

bool BillingServer::evictForNewcomer(const std::string& newcomer) {
    // m_clients is in the order of connecting, so the first candidate of an address is its
    // oldest.
    std::size_t chosen = m_clients.size();
    int chosenCount = 0;
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
        const Client& client = m_clients[i];
        if (client.session->loginRequested())
            continue;
        // Counts all connections of the address, including those that have already asked to log
        // in.
        const int count = m_clientsPerAddress[client.address];
        // Strictly greater, so the earliest candidate wins a tie. With A holding 3 connections and
        // B holding 5, in the order A1, B1, B2, the choice goes to A1, then to B1, and B2 does not
        // replace it.
        if (count > chosenCount) {
            chosen = i;
            chosenCount = count;
        }
    }
    if (chosen == m_clients.size())
        return false;
    m_log("evicting " + m_clients[chosen].peer + " (no login request yet; its address holds " +
          std::to_string(chosenCount) + " connections) to make room for " + newcomer);
    if (m_metrics)
        m_metrics->countEvictedConnection();
    drop(chosen, "");
    return true;
}

bool BillingServer::readFrom(Client& client) {
    std::uint8_t buffer[kReadChunk];
    const ssize_t count = ::recv(client.fd, buffer, sizeof buffer, 0);
    // Zero bytes mean the peer has closed its sending side. The client is dropped at once, with
    // any output still queued for it.
    if (count == 0)
        return false;
    if (count < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.lastActivity = Clock::now();
    // Clients send their key-exchange value and their first record as two small writes; with
    // Nagle's algorithm on their side the second waits for our acknowledgement, which a
    // delayed ACK would hold back for some 40 ms. Acknowledging at once keeps logins quick.
    const int one = 1;
    setsockopt(client.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    bool keep = false;
    // The session's exceptions are caught here so that they cost only the client that caused them
    // and not the whole loop.
    try {
        keep = client.session->receive(buffer, static_cast<std::size_t>(count));
    } catch (const std::exception& e) {
        m_log("dropping " + client.peer + ": " + e.what());
        return false;
    }
    return keep && carryOn(client);
}

bool BillingServer::carryOn(Client& client) {
    // Goes before the size test because refusing rate-limited requests adds answers to the output.
    if (!submitPasswordCheck(client))
        return false;
    // Measured before this round's send, so it counts what earlier sends left over plus the
    // answers just added.
    if (client.session->output().size() > kMaxPendingOutput) {
        m_log("dropping " + client.peer + ": it does not read its answers");
        return false;
    }
    return writeTo(client);
}

// Goes round again only after a refusal, since answering one request lets the session parse the
// next. It ends when no request is left, or when one has gone to the pool or must wait.
bool BillingServer::submitPasswordCheck(Client& client) {
    while (true) {
        // A check held back earlier is tried again before a new one is taken; its request is the
        // one the session is waiting on.
        if (!client.heldCheck)
            client.heldCheck = client.session->takePasswordCheck();
        if (!client.heldCheck)
            return true;
        const FailedLoginLimiter::Decision decision =
            m_failedLogins.admit(client.address, Clock::now());
        switch (decision.admission) {
        case FailedLoginLimiter::Admission::Check:
            m_pool.submit(client.address, client.ticket, std::move(*client.heldCheck));
            // Moving the value out leaves the optional engaged, so without the reset the emptied
            // check would pass for a held one next time.
            client.heldCheck.reset();
            return true;
        case FailedLoginLimiter::Admission::Wait:
            // Only the ticket is listed; the check itself stays in client.heldCheck until
            // releaseHeldChecks tries again.
            m_heldChecks[client.address].push_back(client.ticket);
            return true;
        case FailedLoginLimiter::Admission::Refuse:
            break;
        }
        forgetPassword(client.heldCheck->password);
        client.heldCheck.reset();
        if (decision.log)
            m_log("refusing logins from " + hostText(client.address) +
                  " without a password check: more than " +
                  std::to_string(m_config.failedLoginBurst) + " failed logins, one more every " +
                  std::to_string(m_config.failedLoginIntervalSeconds) + " s; " +
                  std::to_string(decision.refusedBefore) + " refused since the last such line");
        if (!finishLogin(client, LoginVerdict::RateLimited))
            return false;
    }
}

void BillingServer::releaseHeldChecks(std::uint32_t address) {
    const auto held = m_heldChecks.find(address);
    if (held == m_heldChecks.end())
        return;
    // Those that must wait again go back in the same order.
    const std::vector<std::uint64_t> tickets = std::move(held->second);
    // The list is taken out before the loop because carryOn may append to m_heldChecks for this
    // address. If tickets 4, 5 and 6 were held and only 4 is admitted, the new list becomes 5, 6.
    m_heldChecks.erase(held);
    for (const std::uint64_t ticket : tickets) {
        const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                     [&](const Client& c) { return c.ticket == ticket; });
        // drop leaves the ticket in the list, so clients that have gone are passed over here.
        if (it == m_clients.end())
            continue;
        if (!carryOn(*it))
            drop(static_cast<std::size_t>(it - m_clients.begin()), "");
    }
}

bool BillingServer::finishLogin(Client& client, LoginVerdict verdict, const Account* account) {
    try {
        return client.session->finishLogin(verdict, account);
    } catch (const std::exception& e) {
        m_log("dropping " + client.peer + ": " + e.what());
        return false;
    }
}

void BillingServer::deliverVerdicts() {
    for (const PasswordCheckPool::Verdict& verdict : m_pool.collect()) {
        // An account that could not be read is no failure of the client's.
        const LoginVerdict outcome = verdict.login.verdict;
        // Reported before the client is looked up, so hanging up early does not hide a refused
        // login from the limiter. It also has to precede the release below, which asks the limiter
        // again.
        m_failedLogins.checked(verdict.address, outcome == LoginVerdict::Refused, Clock::now());
        if (m_metrics)
            m_metrics->observePasswordCheck(verdict.seconds);
        // May drop clients and so shift m_clients, which is why the search for this verdict's own
        // client comes after it.
        releaseHeldChecks(verdict.address);
        // The client may have gone while its password was checked.
        const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                     [&](const Client& c) { return c.ticket == verdict.ticket; });
        if (it == m_clients.end())
            continue;
        Client& client = *it;
        // Input that waited behind the answered request may hold the next one.
        const Account* account = verdict.login.account ? &*verdict.login.account : nullptr;
        // finishLogin lets the session parse on and perhaps park another request; carryOn then
        // submits that one and sends the answer.
        const bool keep = finishLogin(client, outcome, account) && carryOn(client);
        if (!keep)
            drop(static_cast<std::size_t>(it - m_clients.begin()), "");
    }
}

bool BillingServer::writeTo(Client& client) {
    std::string& output = client.session->output();
    while (!output.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
        const ssize_t sent = ::send(client.fd, output.data(), output.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            // The socket's buffer is full. The rest stays in the output, which makes the next poll
            // ask for POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == EINTR)
                continue;
            return false;
        }
        output.erase(0, static_cast<std::size_t>(sent));
    }
    // Reached only with everything sent, so a session that wants to close, as after a refused key
    // exchange, gets its last bytes out first.
    return !client.session->closeAfterOutput();
}

// Every index above this one moves down by one, and references to clients from here on become
// invalid. Callers therefore walk backwards or search anew by ticket.
void BillingServer::drop(std::size_t index, const std::string& why) {
    Client& client = m_clients[index];
    if (!why.empty())
        m_log("dropping " + client.peer + ": " + why);
    if (client.heldCheck)
        forgetPassword(client.heldCheck->password);
    ::close(client.fd);
    const auto count = m_clientsPerAddress.find(client.address);
    // Entries that reach zero are removed, so the map holds only addresses with open connections.
    if (count != m_clientsPerAddress.end() && --count->second <= 0)
        m_clientsPerAddress.erase(count);
    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
}

void BillingServer::dropSlowClients() {
    const auto idleLimit = std::chrono::seconds(m_config.idleTimeoutSeconds);
    const auto loginLimit = std::chrono::seconds(m_config.loginDeadlineSeconds);
    const auto now = Clock::now();
    // Backwards again, because drop closes the gap it leaves.
    for (std::size_t i = m_clients.size(); i-- > 0;) {
        const Client& client = m_clients[i];
        // Counted from the connection, not from the last byte: a client that sends one
        // byte now and then must not hold its slot for ever.
        if (!client.session->loginRequested() && now - client.connected > loginLimit)
            drop(i, "no login request within " + std::to_string(m_config.loginDeadlineSeconds) +
                        " s of connecting");
        else if (now - client.lastActivity > idleLimit && !client.session->awaitingPasswordCheck())
            drop(i, "idle for more than " + std::to_string(m_config.idleTimeoutSeconds) + " s");
    }
}

#include "common/StandingConnections.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Servers close a connection that sends no request for a while (nginx after 60 s, others
// sooner); one older than this is not trusted to still stand.
constexpr auto kMaxIdle = std::chrono::seconds(10);
// How long a server may take, once our handshake has reached it, to accept the connection
// and send what it sends unasked: a busy one, or one slowed by its machine, takes more than
// the fraction of a millisecond an idle one needs. Its words are in flight for one more round
// trip, so a connection is trusted to be silent only when it has stood connected a round
// trip and this long (see takeStandingConnection). Longer would cover slower servers, at the
// price of requests that come this soon after the handshake making their own connections.
constexpr auto kServerSpeaksWithin = std::chrono::milliseconds(20);
// More than a program ever asks for at once; the oldest go first.
constexpr std::size_t kMaxStanding = 32;

struct Standing {
    sockaddr_storage address{};
    socklen_t length = 0;
    int fd = -1;
    Clock::time_point opened;
};

std::mutex& poolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Standing>& pool() {
    static std::vector<Standing> connections;
    return connections;
}

bool variableSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// libcurl takes its proxy for plain HTTP from these (not from HTTP_PROXY).
bool proxyConfigured() {
    return variableSet("http_proxy") || variableSet("all_proxy") || variableSet("ALL_PROXY");
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "name", "name:port", "[v6]" or "[v6]:port"; false for anything else.
bool splitHost(const std::string& host, std::string& name, std::string& port) {
    std::string rest;
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string::npos && host.find(':', colon + 1) != std::string::npos)
            return false; // a bare IPv6 address is no URL host
        name = host.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : host.substr(colon);
    }
    if (rest.empty())
        port = "80";
    else if (rest[0] == ':')
        port = rest.substr(1);
    else
        return false;
    return !name.empty() && allDigits(port);
}

bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in*>(b);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(a);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(b);
        return x->sin6_port == y->sin6_port && x->sin6_scope_id == y->sin6_scope_id &&
               std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
    }
    return false;
}

// What a take makes of a standing connection: closed for good, left standing for a later
// request, or handed out once the server has had `wait` more to speak first.
struct Verdict {
    enum class Kind { Unusable, NotYet, Usable } kind;
    Clock::duration wait{};
};

Verdict judge(const Standing& standing, Clock::time_point now) {
    using Kind = Verdict::Kind;
    if (now - standing.opened > kMaxIdle)
        return {Kind::Unusable};
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(standing.fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return {Kind::Unusable};
    // Still connecting: the request's own connection is made no later than this one would
    // become safe to use.
    if (info.tcpi_state == TCP_SYN_SENT)
        return {Kind::NotYet};
    // Refused, reset or closed by the server; or its handshake was sent again, which leaves
    // unknown when it completed.
    if (info.tcpi_state != TCP_ESTABLISHED || info.tcpi_total_retrans != 0)
        return {Kind::Unusable};
    char byte = 0;
    if (::recv(standing.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
        (errno != EAGAIN && errno != EWOULDBLOCK))
        return {Kind::Unusable}; // the server spoke first, or closed, or the connection failed
    // The handshake took one round trip from the moment the connection was opened; what the
    // server sends as it accepts arrives one round trip after that.
    const auto roundTrip = std::chrono::microseconds(info.tcpi_rtt);
    const auto wait = standing.opened + 2 * roundTrip + kServerSpeaksWithin - now;
    if (wait <= Clock::duration::zero())
        return {Kind::Usable};
    if (wait <= roundTrip)
        return {Kind::Usable, wait};
    return {Kind::NotYet};
}

// Makes room for `count` more, the oldest leaving first; the caller holds the lock.
void makeRoom(std::vector<Standing>& connections, std::size_t count) {
    while (!connections.empty() && connections.size() + count > kMaxStanding) {
        ::close(connections.front().fd);
        connections.erase(connections.begin());
    }
}

} // namespace

void openConnectionsAhead(const std::string& host, std::size_t count) {
    std::string name, port;
    if (count == 0 || proxyConfigured() || !splitHost(host, name, port))
        return;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return;
    // libcurl tries the first address first; the others only when it fails.
    Standing model;
    std::memcpy(&model.address, found->ai_addr,
                std::min<std::size_t>(found->ai_addrlen, sizeof model.address));
    model.length = found->ai_addrlen;
    const int family = found->ai_family;
    ::freeaddrinfo(found);

    std::vector<Standing> started;
    for (std::size_t i = 0; i < std::min(count, kMaxStanding); ++i) {
        Standing standing = model;
        standing.fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (standing.fd < 0)
            break;
        standing.opened = Clock::now();
        if (::connect(standing.fd, reinterpret_cast<const sockaddr*>(&standing.address),
                      standing.length) != 0 &&
            errno != EINPROGRESS) {
            ::close(standing.fd);
            break;
        }
        started.push_back(standing);
    }
    std::lock_guard lock(poolMutex());
    std::vector<Standing>& connections = pool();
    makeRoom(connections, started.size());
    connections.insert(connections.end(), started.begin(), started.end());
}

int takeStandingConnection(const sockaddr* address, socklen_t length) {
    if (!address || length == 0)
        return -1;
    // One wait per request at most: a server that spoke during it may speak on the next too.
    bool mayWait = true;
    for (;;) {
        Standing chosen;
        Clock::duration wait{};
        {
            std::lock_guard lock(poolMutex());
            std::vector<Standing>& connections = pool();
            const auto now = Clock::now();
            for (auto it = connections.begin(); it != connections.end();) {
                if (!sameAddress(reinterpret_cast<const sockaddr*>(&it->address), address)) {
                    ++it;
                    continue;
                }
                const Verdict verdict = judge(*it, now);
                if (verdict.kind == Verdict::Kind::Unusable) {
                    ::close(it->fd);
                    it = connections.erase(it);
                    continue;
                }
                if (verdict.kind == Verdict::Kind::Usable &&
                    (mayWait || verdict.wait == Clock::duration::zero())) {
                    chosen = *it;
                    wait = verdict.wait;
                    connections.erase(it);
                    break;
                }
                ++it;
            }
        }
        if (chosen.fd < 0)
            return -1;
        if (wait == Clock::duration::zero())
            return chosen.fd;
        pollfd readable{chosen.fd, POLLIN, 0};
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait);
        if (::poll(&readable, 1, static_cast<int>(milliseconds.count())) == 0)
            return chosen.fd;
        ::close(chosen.fd);
        mayWait = false;
    }
}

void closeStandingConnections() {
    std::lock_guard lock(poolMutex());
    for (const Standing& standing : pool())
        ::close(standing.fd);
    pool().clear();
}

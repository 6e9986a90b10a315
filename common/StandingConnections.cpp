#include "common/StandingConnections.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Servers close a connection that sends no request for a while (nginx after 60 s, others
// sooner); one older than this is not trusted to still stand.
constexpr auto kMaxIdle = std::chrono::seconds(10);
// How long after its start a connection still being made is waited for before the request
// makes its own; a server this slow to answer would not answer the request's own connect
// sooner. Counted from the start, so that connections opened together to a server that
// never answers cost the request this wait once, not once each.
constexpr auto kConnectWait = std::chrono::milliseconds(3000);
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

// Connected (waiting a little for one still connecting), not too old, and not closed or
// spoken on by the server.
bool stillGood(const Standing& standing) {
    const auto age = Clock::now() - standing.opened;
    if (age > kMaxIdle)
        return false;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kConnectWait - age);
    pollfd writable{standing.fd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) != 1 ||
        (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(standing.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return false;
    pollfd readable{standing.fd, POLLIN, 0};
    return ::poll(&readable, 1, 0) == 0;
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
    for (;;) {
        Standing standing;
        {
            std::lock_guard lock(poolMutex());
            std::vector<Standing>& connections = pool();
            const auto match =
                std::find_if(connections.begin(), connections.end(), [&](const Standing& s) {
                    return sameAddress(reinterpret_cast<const sockaddr*>(&s.address), address);
                });
            if (match == connections.end())
                return -1;
            standing = *match;
            connections.erase(match);
        }
        if (stillGood(standing))
            return standing.fd;
        ::close(standing.fd);
    }
}

void closeStandingConnections() {
    std::lock_guard lock(poolMutex());
    for (const Standing& standing : pool())
        ::close(standing.fd);
    pool().clear();
}

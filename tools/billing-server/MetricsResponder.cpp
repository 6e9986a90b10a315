/*
 * Serves metrics from one thread that polls a stop descriptor, the listening socket and every open
 * connection. A connection collects bytes until the request can be classified, gets its answer
 * built once, and is then written to until the answer is sent or time runs out. The connection
 * list is touched by that thread alone and so needs no lock. The body and log callbacks run there
 * too, so a slow one holds up the other connections.
 */
#include "tools/billing-server/MetricsResponder.h"

#include "tools/billing-server/MetricsRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 64;
// poll returns at least this often, so timeouts are applied even when no socket stirs; a
// connection may outlive its limit by about this much.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

// Content-Length counts the body's bytes, and "Connection: close" tells the client not to send a
// second request.
std::string response(const std::string& status, const std::string& contentType,
                     const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

std::string plain(const std::string& status, const std::string& text) {
    return response(status, "text/plain; charset=utf-8", text + "\n");
}

} // namespace

// Sockets are set up here rather than on the thread, so a bad address or a taken port reaches the
// caller as an exception.
MetricsResponder::MetricsResponder(const std::string& address, int port, Body body, Log log)
    : m_body(std::move(body)), m_log(std::move(log)) {
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1)
        throw std::runtime_error("metrics address is not a dotted IPv4 address: " + address);
    m_listen = FileHandle(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Lets a restarted server bind again while connections of the previous run linger in
    // TIME_WAIT.
    const int one = 1;
    if (m_listen)
        setsockopt(m_listen.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!m_listen ||
        ::bind(m_listen.fd(), reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) !=
            0 ||
        ::listen(m_listen.fd(), kListenBacklog) != 0)
        throw std::runtime_error("cannot serve metrics on " + where + ": " + std::strerror(errno));
    // With port 0 the kernel has picked one, so the real number is read back from the socket.
    socklen_t length = sizeof socketAddress;
    getsockname(m_listen.fd(), reinterpret_cast<sockaddr*>(&socketAddress), &length);
    m_port = ntohs(socketAddress.sin_port);
    m_stop = FileHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!m_stop)
        throw std::runtime_error(std::string("cannot create an event descriptor: ") +
                                 std::strerror(errno));
    // The thread starts last, since it uses the descriptors above, and an earlier throw then
    // leaves no running thread behind.
    m_thread = std::thread([this] { serve(); });
}

MetricsResponder::~MetricsResponder() {
    const std::uint64_t one = 1;
    // Raising the eventfd's counter makes it readable, which wakes poll at once. The join must
    // finish before the members the thread uses are destroyed.
    [[maybe_unused]] const ssize_t written = ::write(m_stop.fd(), &one, sizeof one);
    m_thread.join();
}

void MetricsResponder::serve() {
    while (true) {
        // Rebuilt on each pass: slot 0 is the stop descriptor, slot 1 the listener, and connection
        // i sits in slot i + 2.
        std::vector<pollfd> fds;
        fds.push_back({m_stop.fd(), POLLIN, 0});
        fds.push_back({m_listen.fd(), POLLIN, 0});
        for (const Connection& c : m_connections)
            fds.push_back({c.socket.fd(), static_cast<short>(c.answered ? POLLOUT : POLLIN), 0});
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kPollInterval.count()));
        // An interrupted poll carries on to the timeout checks; any other error ends the thread.
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Walking backwards means an erase shifts only connections already handled, so i + 2 still
        // finds the right slot for the rest.
        for (std::size_t i = m_connections.size(); i-- > 0;) {
            Connection& c = m_connections[i];
            const short revents = ready > 0 ? fds[i + 2].revents : 0;
            bool keep = true;
            // An answered connection is polled for POLLOUT only, so one of these flags there means
            // a hang-up or error, and it is dropped.
            if (revents & (POLLIN | POLLHUP | POLLERR))
                keep = c.answered ? false : readFrom(c);
            if (keep && (revents & POLLOUT))
                keep = writeTo(c);
            // Both limits count from the accept: a request completed after 1.5 s leaves 3.5 s of
            // the 5 for reading the answer.
            if (keep && now - c.opened > (c.answered ? kAnswerTimeout : kRequestTimeout))
                keep = false;
            if (!keep)
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // Accepting comes after the loop because it adds and may evict connections, which would no
        // longer match the slots in fds.
        if (ready > 0 && (fds[1].revents & POLLIN))
            accept();
    }
}

void MetricsResponder::accept() {
    // The listener does not block, so this drains the waiting connections until accept4 has none
    // left or fails.
    while (true) {
        FileHandle socket(::accept4(m_listen.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket)
            return;
        if (m_connections.size() >= kMaxConnections && !makeRoom())
            return;
        m_connections.push_back({std::move(socket), {}, {}, std::chrono::steady_clock::now()});
    }
}

bool MetricsResponder::makeRoom() {
    if (m_connections.empty())
        return false;
    // The oldest of those still without a request, else the oldest reader.
    const auto victim = std::min_element(m_connections.begin(), m_connections.end(),
                                         [](const Connection& a, const Connection& b) {
                                             // Connections without a request sort first, then by
                                             // age: with an answered one opened at 1 s and
                                             // unanswered ones at 2 s and 3 s, the one from 2 s
                                             // goes.
                                             if (a.answered != b.answered)
                                                 return !a.answered;
                                             return a.opened < b.opened;
                                         });
    m_connections.erase(victim);
    return true;
}

bool MetricsResponder::readFrom(Connection& connection) {
    char buffer[2048];
    const ssize_t count = ::recv(connection.socket.fd(), buffer, sizeof buffer, 0);
    if (count == 0)
        return false;
    // Nothing to read yet or an interrupted call keeps the connection; other errors end it.
    if (count < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.request.append(buffer, static_cast<std::size_t>(count));
    // Reading goes on only up to 8192 bytes, so with one more buffer of 2048 a request never grows
    // past 10240.
    if (classifyMetricsRequest(connection.request) == MetricsRequest::Incomplete)
        return true;
    connection.answer = answerFor(connection.request);
    connection.answered = true;
    // Sends right away instead of waiting for another poll; an answer that fits the socket buffer
    // closes the connection in this same pass.
    return writeTo(connection);
}

bool MetricsResponder::writeTo(Connection& connection) {
    while (!connection.answer.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would kill the process.
        const ssize_t sent = ::send(connection.socket.fd(), connection.answer.data(),
                                    connection.answer.size(), MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // A partial send leaves the rest in place for the next POLLOUT.
        connection.answer.erase(0, static_cast<std::size_t>(sent));
    }
    return false; // answered: one request per connection
}

std::string MetricsResponder::answerFor(const std::string& request) const {
    const MetricsRequest kind = classifyMetricsRequest(request);
    switch (kind) {
    // readFrom does not ask for an answer while a request is incomplete; the case is here to cover
    // the whole enum.
    case MetricsRequest::Incomplete:
    case MetricsRequest::TooLarge:
        return plain("431 Request Header Fields Too Large", "request too large");
    case MetricsRequest::NotHttp:
        return plain("400 Bad Request", "not an HTTP request");
    case MetricsRequest::WrongPath:
        return plain("404 Not Found", "only /metrics is served here");
    case MetricsRequest::WrongMethod:
        return plain("405 Method Not Allowed", "use GET");
    case MetricsRequest::Get:
    case MetricsRequest::Head:
        break;
    }
    std::string answer;
    // An exception leaving the thread would end the process, so a failed rendering becomes a 500
    // answer and a log line.
    try {
        answer = response("200 OK", "text/plain; version=0.0.4; charset=utf-8", m_body());
    } catch (const std::exception& e) {
        if (m_log)
            m_log(std::string("cannot render metrics: ") + e.what());
        return plain("500 Internal Server Error", "metrics unavailable");
    }
    // HEAD gets the headers of the matching GET, its Content-Length included; the 4 keeps the
    // blank line that ends them.
    if (kind == MetricsRequest::Head)
        answer.erase(answer.find("\r\n\r\n") + 4);
    return answer;
}

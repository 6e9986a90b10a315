/*
 * Accepts connections on a loopback port and answers each request with the next scripted response
 * for its path, cutting, stalling or endlessly repeating the body when told to. serve accepts and
 * starts a thread per connection; that thread loops in serveConnection, where answer reads one
 * request, takes a response from next and sends it. Scripts, counts and recorded Range headers are
 * shared between these threads and the test under m_mutex. All waits for input last 50 ms at a
 * time, so that m_stop is noticed soon.
 */
#include "tests/support/FaultyHttpServer.h"

#include "tests/support/LoopbackListener.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// send may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into an error instead of a SIGPIPE that would end the test
// process.
bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Holds the connection open without sending until the client closes it or `stop` is set.
void holdSilent(int connection, const std::atomic<bool>& stop) {
    char buffer[512];
    while (!stop) {
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 50) > 0 && ::recv(connection, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// "GET /a.bin HTTP/1.1" gives "/a.bin", the text between the first two blanks.
std::string requestedPath(const std::string& request) {
    std::size_t start = request.find(' ');
    if (start == std::string::npos)
        return {};
    std::size_t stop = request.find(' ', start + 1);
    return request.substr(start + 1, stop - start - 1);
}

// The key starts with a line end, so the name matches only at the start of a header line, and its
// case must be the same. "Range: bytes=100-" gives "bytes=100-".
std::string headerValue(const std::string& request, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

} // namespace

FaultyHttpServer::FaultyHttpServer() {
    const LoopbackListener listener = listenOnLoopback();
    m_listener = listener.fd;
    m_port = listener.port;
    m_thread = std::thread([this] { serve(); });
}

FaultyHttpServer::~FaultyHttpServer() {
    // The order matters: the serving thread is joined first, after which nothing adds to
    // m_connectionThreads and the loop can walk it without a lock.
    m_stop = true;
    m_thread.join();
    for (std::thread& thread : m_connectionThreads)
        thread.join();
    ::close(m_listener);
}

void FaultyHttpServer::keepConnectionsAlive(int dropEvery) {
    m_dropEvery = dropEvery;
    m_keepAlive = true;
}

std::vector<std::string> FaultyHttpServer::rangeHeaders(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_ranges[path];
}

// Replaces the path's responses but not its request count: a script set after two requests begins
// with its third response.
void FaultyHttpServer::script(const std::string& path, std::vector<Response> responses) {
    std::lock_guard lock(m_mutex);
    m_scripts[path] = std::move(responses);
}

int FaultyHttpServer::requestCount(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_counts[path];
}

// With three responses, successive requests get the first, second, third and then the third again.
// The request is counted and its range recorded even when the answer is 404.
FaultyHttpServer::Response FaultyHttpServer::next(const std::string& path,
                                                  const std::string& range) {
    std::lock_guard lock(m_mutex);
    const int index = m_counts[path]++;
    m_ranges[path].push_back(range);
    auto found = m_scripts.find(path);
    if (found == m_scripts.end() || found->second.empty())
        return {404, "not found", false};
    const std::vector<Response>& responses = found->second;
    return responses[std::min<std::size_t>(static_cast<std::size_t>(index), responses.size() - 1)];
}

void FaultyHttpServer::serve() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        // Connections are numbered from 1, which decides the ones that dropEvery closes.
        const int number = ++m_connections;
        m_connectionThreads.emplace_back([this, connection, number] {
            serveConnection(connection, number);
            ::close(connection);
        });
    }
}

// With dropEvery 3, connections 3, 6 and 9 close after their first answer. `pending` lives across
// the loop because one read may bring the start of the next request.
void FaultyHttpServer::serveConnection(int connection, int number) {
    std::string pending;
    while (answer(connection, pending)) {
        const int dropEvery = m_dropEvery;
        if (!m_keepAlive || (dropEvery > 0 && number % dropEvery == 0))
            return;
    }
}

bool FaultyHttpServer::answer(int connection, std::string& pending) {
    char buffer[2048];
    while (pending.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{connection, POLLIN, 0};
        int ready = 0;
        // An idle kept-alive connection waits for its next request until the server stops.
        for (int waited = 0; !m_stop && (ready = ::poll(&waiting, 1, 50)) == 0; waited += 50) {
            // A connection with nothing received is given up after about 10 seconds of silence,
            // one with part of a request after about 2. The count starts again after each read.
            if (pending.empty() ? waited >= 10000 : waited >= 2000)
                return false;
        }
        if (ready <= 0)
            return false;
        ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(count));
    }
    // Whatever follows the blank line stays in `pending` for the next call.
    const std::size_t end = pending.find("\r\n\r\n") + 4;
    const std::string request = pending.substr(0, end);
    pending.erase(0, end);
    const Response response = next(requestedPath(request), headerValue(request, "Range"));
    // After a faulty body the client could not tell where the next answer starts, so only a
    // complete response may leave the connection open.
    const bool clean =
        !response.endless && !response.breakMidBody && response.stallAfter == kNoStall;
    const bool keep = m_keepAlive && clean;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
    // The full size is announced even if the body will be cut or stalled; that is how the client
    // can tell that bytes are missing.
    if (!response.endless)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += keep ? "\r\n" : "Connection: close\r\n\r\n";
    if (!sendAll(connection, head))
        return false;
    if (response.endless) {
        const std::string piece = response.body.empty() ? std::string(65536, 'x') : response.body;
        while (!m_stop && sendAll(connection, piece)) {
        }
        return false;
    }
    // A stallAfter beyond the body's size sends the whole body and then holds the connection, as
    // substr stops at the end.
    if (response.stallAfter != kNoStall) {
        sendAll(connection, response.body.substr(0, response.stallAfter));
        holdSilent(connection, m_stop);
        return false;
    }
    // Half is rounded down: of 101 bytes, 50 are sent. `keep` is false in that case, so the
    // connection closes behind them.
    const bool sent = sendAll(connection, response.breakMidBody
                                              ? response.body.substr(0, response.body.size() / 2)
                                              : response.body);
    return sent && keep;
}

/*
 * Accepts loopback connections on one thread and answers each on another. The accepting thread
 * also sends the first words that are due, and hands such a connection to its answering thread
 * after that. One mutex guards the counters, the stop flag and the list of connections, and a
 * condition variable wakes the tests that wait for a count. Descriptors of listed connections stay
 * open until the destructor has joined the threads.
 */
#include "tests/common/ServerSpeakingFirst.h"

#include "tests/support/LoopbackListener.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// On loopback a server's first words would arrive within microseconds of the handshake;
// over a line they arrive a round trip later. They are sent a millisecond after the accept,
// as by a server a millisecond away.
constexpr auto kLineRoundTrip = std::chrono::milliseconds(1);

void sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone into an error return; a SIGPIPE would end the whole test program.
        const ssize_t count =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
}

} // namespace

ServerSpeakingFirst::ServerSpeakingFirst(std::string firstWords)
    : m_firstWords(std::move(firstWords)) {
    const LoopbackListener listener = listenOnLoopback();
    m_listener = listener.fd;
    m_port = listener.port;
    // Started last, since serve() uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

ServerSpeakingFirst::~ServerSpeakingFirst() {
    {
        // Flag and shutdowns share one lock: a connection accepted meanwhile is either listed
        // already and shut down here, or serve() sees the flag and closes it itself.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int connection : m_connections)
            ::shutdown(connection, SHUT_RDWR);
    }
    ::shutdown(m_listener, SHUT_RDWR); // wakes the accept
    // This thread is joined first because it adds to m_connectionThreads; after that the vector no
    // longer changes.
    m_thread.join();
    for (std::thread& thread : m_connectionThreads)
        thread.join();
    // Closed after the joins, so that no thread can use a descriptor number the system has given
    // out again.
    for (int connection : m_connections)
        ::close(connection);
    ::close(m_listener);
}

void ServerSpeakingFirst::speakFirstOnNext(int count) {
    std::lock_guard lock(m_mutex);
    // Replaces what is left of an earlier count and does not add to it.
    m_speakFirstOn = count;
}

bool ServerSpeakingFirst::waitForConnections(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5),
                              [&] { return m_connectionCount >= count; });
}

bool ServerSpeakingFirst::waitForFirstWords(int count) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5),
                              [&] { return m_spokenFirstCount >= count; });
}

// The first words are sent from this thread, which is already running, so that they leave
// on time even when starting a thread is slow (as under ThreadSanitizer).
void ServerSpeakingFirst::serve() {
    struct Due {
        int connection;
        std::chrono::steady_clock::time_point at;
    };
    // Each entry is due the same delay after its accept, so the front is the earliest and
    // appending keeps the order.
    std::vector<Due> due;
    for (;;) {
        int timeout = -1;
        if (!due.empty()) {
            // Rounded up: 0.4 ms left becomes 1 ms, where 0 would make the loop spin. A time
            // already past gives 0, and with nothing due the -1 waits without limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                due.front().at - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd listening{m_listener, POLLIN, 0};
        ::poll(&listening, 1, timeout);
        while (!due.empty() && due.front().at <= std::chrono::steady_clock::now()) {
            // Sent before the answering thread exists, so the answer cannot overtake the first
            // words, and counted after the send.
            sendAll(due.front().connection, m_firstWords);
            startServing(due.front().connection, true);
            due.erase(due.begin());
        }
        if (listening.revents == 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The destructor's shutdown of the listener leads here.
        if (connection < 0)
            return;
        bool speakFirst = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(connection);
                return;
            }
            ++m_connectionCount;
            m_connections.push_back(connection);
            m_changed.notify_all();
            speakFirst = m_speakFirstOn > 0;
            if (speakFirst)
                --m_speakFirstOn;
        }
        if (speakFirst)
            due.push_back({connection, std::chrono::steady_clock::now() + kLineRoundTrip});
        else
            startServing(connection, false);
    }
}

void ServerSpeakingFirst::startServing(int connection, bool spokeFirst) {
    std::lock_guard lock(m_mutex);
    if (spokeFirst) {
        ++m_spokenFirstCount;
        m_changed.notify_all();
    }
    m_connectionThreads.emplace_back([this, connection] { answer(connection); });
}

void ServerSpeakingFirst::answer(int connection) {
    std::string request;
    char buffer[1024];
    // The blank line may be split between two reads, so the whole text so far is searched.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
                        "the answer");
    ::shutdown(connection, SHUT_WR);
}

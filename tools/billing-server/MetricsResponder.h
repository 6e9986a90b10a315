#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileHandle.h"

// Answers GET /metrics over HTTP/1.1 on its own thread, away from the login loop, so a slow
// scraper never delays a login. Bounded like the rest of the server: a small request, a few
// connections at once, one answer per connection, then close. Any local account can
// connect, so a connection earns its place by what it sends: one that has not sent a whole
// request within kRequestTimeout is closed, and a newcomer that finds every place taken
// takes the place of the oldest connection still without a whole request (or, when all have
// one, of the oldest still reading its answer). A scraper, which sends its request at once,
// is served whatever slow clients hold.
class MetricsResponder {
public:
    using Body = std::function<std::string()>; // called on the responder's thread
    using Log = std::function<void(const std::string&)>;

    static constexpr std::size_t kMaxConnections = 64;
    // Prometheus sends its request in one piece right after connecting.
    static constexpr auto kRequestTimeout = std::chrono::seconds(2);
    // An answer is a few KiB, so this is for a reader that does not read.
    static constexpr auto kAnswerTimeout = std::chrono::seconds(5);

    // Binds ADDRESS:PORT (0 picks a free port) and starts answering. Throws
    // std::runtime_error naming the address when that fails.
    MetricsResponder(const std::string& address, int port, Body body, Log log);
    // Stops the thread and closes every connection.
    ~MetricsResponder();
    MetricsResponder(const MetricsResponder&) = delete;
    MetricsResponder& operator=(const MetricsResponder&) = delete;

    int port() const { return m_port; }

private:
    struct Connection {
        FileHandle socket;
        std::string request;
        std::string answer; // what is left to send
        std::chrono::steady_clock::time_point opened;
        bool answered = false; // a whole request arrived: `answer` is all there is to do
    };

    void serve();
    void accept();
    // Closes one connection to make room for a newcomer; false when there is none.
    bool makeRoom();
    // False when the connection is done with (answered or gone).
    bool readFrom(Connection& connection);
    bool writeTo(Connection& connection);
    std::string answerFor(const std::string& request) const;

    Body m_body;
    Log m_log;
    FileHandle m_listen;
    FileHandle m_stop; // an eventfd: readable once the destructor wants the thread to end
    int m_port = 0;
    std::vector<Connection> m_connections;
    std::thread m_thread;
};

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileHandle.h"

// Answers GET /metrics over HTTP/1.1 on its own thread, away from the login loop, so a slow
// scraper never delays a login. Bounded like the rest of the server: a few connections at
// once, a small request, a few seconds to send it; one answer per connection, then close.
class MetricsResponder {
public:
    using Body = std::function<std::string()>; // called on the responder's thread
    using Log = std::function<void(const std::string&)>;

    static constexpr std::size_t kMaxRequestBytes = 8192;
    static constexpr std::size_t kMaxConnections = 8;
    static constexpr auto kRequestTimeout = std::chrono::seconds(5);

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
    };

    void serve();
    void accept();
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

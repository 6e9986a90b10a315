#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small hostile HTTP server on 127.0.0.1 that answers each path from a script of
// responses, for the faults a real server does not produce on demand: a file that arrives
// wrong a few times, a connection that breaks in the middle of a body, one that stalls after
// some bytes, a body without end, a kept-alive connection that dies unannounced. Unknown
// paths get 404. Each connection is served on a thread of its own.
class FaultyHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        bool breakMidBody = false; // announce the whole body, send half, close
        // Announce the whole body, send this many bytes of it, then send nothing more until
        // the client gives up (or the server is destroyed).
        std::size_t stallAfter = kNoStall;
        bool endless = false; // no length announced; the body repeats until the client leaves
    };
    static constexpr std::size_t kNoStall = static_cast<std::size_t>(-1);

    FaultyHttpServer();
    ~FaultyHttpServer();
    FaultyHttpServer(const FaultyHttpServer&) = delete;
    FaultyHttpServer& operator=(const FaultyHttpServer&) = delete;

    // Each request for `path` takes the next response; the last one repeats.
    void script(const std::string& path, std::vector<Response> responses);
    int requestCount(const std::string& path);
    // The Range header of each request for `path` so far ("" when it had none).
    std::vector<std::string> rangeHeaders(const std::string& path);
    // Connections stay open for further requests. With `dropEvery` above 0, every such
    // connection after its first answer is closed silently, as a server that times out idle
    // connections does: the client finds out only when it sends the next request there.
    void keepConnectionsAlive(int dropEvery = 0);
    int connectionCount() const { return m_connections.load(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void serve();
    void serveConnection(int connection, int number);
    // False when the connection must close after this answer.
    bool answer(int connection, std::string& pending);
    Response next(const std::string& path, const std::string& range);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<std::string, std::vector<Response>> m_scripts;
    std::map<std::string, int> m_counts;
    std::map<std::string, std::vector<std::string>> m_ranges;
    std::atomic<bool> m_keepAlive{false};
    std::atomic<int> m_dropEvery{0};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
    std::vector<std::thread> m_connectionThreads; // used by the serving thread only
};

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
// some bytes, a body without end. Unknown paths get 404.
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
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void serve();
    void answer(int connection);
    Response next(const std::string& path);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<std::string, std::vector<Response>> m_scripts;
    std::map<std::string, int> m_counts;
    std::thread m_thread;
};

#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP server on 127.0.0.1 that answers each path from a script of responses, for
// the faults a real server does not produce on demand: a file that arrives wrong a few
// times, a connection that breaks in the middle of a body. Unknown paths get 404.
class FaultyHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        bool breakMidBody = false; // announce the whole body, send half, close
    };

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

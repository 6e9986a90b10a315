#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 that, on the connections it is told to, speaks first: it sends
// `firstWords` as it accepts them, unasked, and only then reads the request. Every request
// gets "the answer" and the connection is closed. Each connection is served on a thread of
// its own.
class ServerSpeakingFirst {
public:
    explicit ServerSpeakingFirst(std::string firstWords);
    ~ServerSpeakingFirst();
    ServerSpeakingFirst(const ServerSpeakingFirst&) = delete;
    ServerSpeakingFirst& operator=(const ServerSpeakingFirst&) = delete;

    // The next `count` connections accepted are spoken to first.
    void speakFirstOnNext(int count);
    // Whether `count` connections in all were accepted within a few seconds.
    bool waitForConnections(int count);
    // Whether the first words went out on `count` connections in all within a few seconds.
    bool waitForFirstWords(int count);
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void serve();
    void startServing(int connection, bool spokeFirst);
    // Reads the request and gives the answer.
    void answer(int connection);

    const std::string m_firstWords;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connectionCount = 0;
    int m_spokenFirstCount = 0;
    int m_speakFirstOn = 0;
    bool m_stopping = false;
    std::vector<int> m_connections;
    std::vector<std::thread> m_connectionThreads;
    std::thread m_thread;
};

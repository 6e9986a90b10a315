#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

// The threads of one pool of workers and their one stop. Threads start on demand, up to a
// most, each running the owner's loop with the pool's stop token, so that every wait and
// transfer of the loop can end with it; they are stopped and joined together, by the owner
// before the state its loops use goes, at the latest when the pool goes. A thread that cannot
// start leaves its share to the others: the owner must cope with none at all.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t most) : m_most(most == 0 ? 1 : most) {}
    ~WorkerPool() { stop(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts one more thread running `loop` unless the most are running already; only the
    // owner's thread calls this.
    void startOne(const std::function<void(std::stop_token)>& loop);
    std::stop_token token() const { return m_stop.get_token(); }
    bool stopping() const { return m_stop.stop_requested(); }
    void requestStop() { m_stop.request_stop(); }
    // Requests the stop and waits for every thread.
    void stop();

private:
    std::size_t m_most;
    std::stop_source m_stop;
    std::vector<std::jthread> m_threads;
};

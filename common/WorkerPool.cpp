/*
 * Starts worker threads on demand and ends them as a group; finished threads stay in the vector
 * until destruction and so still count toward the limit.
 */
#include "common/WorkerPool.h"

#include <system_error>

void WorkerPool::startOne(const std::function<void(std::stop_token)>& loop) {
    if (m_threads.size() >= m_most || m_stop.stop_requested())
        return;
    try {
        m_threads.emplace_back([loop, stop = m_stop.get_token()] { loop(stop); });
    } catch (const std::system_error&) {
    }
}

void WorkerPool::stop() {
    m_stop.request_stop();
    for (std::jthread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

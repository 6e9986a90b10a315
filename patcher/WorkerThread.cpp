/*
 * Runs a job on its own thread, which the destructor waits for.
 */
#include "patcher/WorkerThread.h"

WorkerThread::WorkerThread(std::function<int()> job)
    : m_thread([this, job = std::move(job)] {
          // Stored before the flag, so exitCode() never returns an unset value.
          m_exitCode.store(job());
          m_finished.store(true);
      }) {}

WorkerThread::~WorkerThread() {
    m_thread.join();
}

std::optional<int> WorkerThread::exitCode() const {
    if (!m_finished.load())
        return std::nullopt;
    return m_exitCode.load();
}

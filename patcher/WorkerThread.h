#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// Runs one job on its own thread and lets another thread poll for its result without
// waiting. The job cannot be stopped from outside; the owner ends the process instead when
// the job must not be waited for.
class WorkerThread {
public:
    explicit WorkerThread(std::function<int()> job);
    // Waits for the job: destroy it only once exitCode() has a value, or not at all.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The job's result once it has returned; nothing while it is still running.
    std::optional<int> exitCode() const;

private:
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_exitCode{0};
    std::thread m_thread;
};

#pragma once

#include "common/WorkerPool.h"
#include "patcher/check/FileFacts.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

// Digests the files the update list will ask about next on a second thread, so that checking
// an up-to-date game folder is not limited to one core. A digest computed ahead is handed
// out only while the file is provably unchanged: its identity (inode, size, change times) must
// still be the one seen while digesting, and forget() drops a file the update has just
// written. The update never writes a game file in place (it renames a new file over it), so
// any change it makes gives the file a new identity; forget() covers the rest.
class DigestPrefetcher {
public:
    DigestPrefetcher();
    ~DigestPrefetcher();
    DigestPrefetcher(const DigestPrefetcher&) = delete;
    DigestPrefetcher& operator=(const DigestPrefetcher&) = delete;

    // Files to digest ahead, in the order they will be asked for; a file queued or digested
    // already is not queued again.
    void enqueue(const std::string& path);
    // The file's digest (as md5OfFile gives it, throwing the same way).
    std::string digestOf(const std::string& path);
    // The digest computed ahead for `path`, left for digestOf to take: waits at most
    // `patience` while the file is queued or being digested; nothing when there is none by
    // then, or the file changed since.
    std::optional<std::string> digestIfReady(const std::string& path,
                                             std::chrono::milliseconds patience = {});
    // The update changed the file at `path`: what was computed for it may not be used.
    void forget(const std::string& path);

    // How far the thread may run ahead of what has been asked for.
    static constexpr std::size_t maxWaiting = 32;

private:
    struct Result {
        std::string digest;
        FileFacts facts; // of the file as it was digested
    };
    static bool compute(const std::string& path, Result& result);
    void digestNext(std::unique_lock<std::mutex>& lock, bool asPrefetcher);
    void run(std::stop_token stop);

    std::mutex m_mutex;
    std::condition_variable_any m_changed; // its waits also end with the pool's stop
    std::deque<std::string> m_queue;
    std::set<std::string> m_queued; // what m_queue holds
    std::map<std::string, Result> m_results;
    std::string m_working;        // the path being digested now, empty when idle
    bool m_workingForgot = false; // and it was forgotten meanwhile
    WorkerPool m_pool{1};
};

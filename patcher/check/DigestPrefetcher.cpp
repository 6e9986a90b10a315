#include "patcher/check/DigestPrefetcher.h"

#include "common/Md5.h"

DigestPrefetcher::DigestPrefetcher() {
    // Without a thread nothing is digested ahead: digestOf then digests every file itself.
    m_pool.startOne([this](std::stop_token stop) { run(stop); });
}

DigestPrefetcher::~DigestPrefetcher() {
    m_pool.stop();
}

void DigestPrefetcher::enqueue(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        if (path == m_working || m_results.count(path) != 0 || !m_queued.insert(path).second)
            return;
        m_queue.push_back(path);
    }
    m_changed.notify_all();
}

std::optional<std::string> DigestPrefetcher::digestIfReady(const std::string& path,
                                                           std::chrono::milliseconds patience) {
    Result result;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, patience, [&] {
            return m_pool.stopping() || m_results.count(path) != 0 ||
                   (m_queued.count(path) == 0 && m_working != path);
        });
        const auto found = m_results.find(path);
        if (found == m_results.end())
            return std::nullopt;
        result = found->second;
    }
    if (factsOf(path) != result.facts)
        return std::nullopt;
    return result.digest;
}

void DigestPrefetcher::forget(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_results.erase(path);
    if (m_working == path)
        m_workingForgot = true;
}

bool DigestPrefetcher::compute(const std::string& path, Result& result) {
    // Whatever fails here (a file error, memory) is not passed on: the worker meets the same
    // failure when it digests the file itself. Nothing leaves the thread.
    try {
        ReadDigest read = readDigestUnchanged(path);
        if (!read.unchanged)
            return false;
        result.digest = std::move(read.digest);
        result.facts = *read.unchanged;
        return true;
    } catch (...) {
        return false;
    }
}

// Takes the next queued file and digests it; the lock is released meanwhile.
void DigestPrefetcher::digestNext(std::unique_lock<std::mutex>& lock, bool asPrefetcher) {
    const std::string path = m_queue.front();
    m_queue.pop_front();
    m_queued.erase(path);
    if (asPrefetcher) {
        m_working = path;
        m_workingForgot = false;
    }
    lock.unlock();
    Result result;
    const bool usable = compute(path, result);
    lock.lock();
    // The worker forgets only files it has changed, so the file digested on its own thread
    // (not the prefetcher's) cannot have been forgotten meanwhile.
    if (usable && !(asPrefetcher && m_workingForgot))
        m_results[path] = std::move(result);
    if (asPrefetcher)
        m_working.clear();
    m_changed.notify_all();
}

void DigestPrefetcher::run(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_changed.wait(lock, stop,
                            [this] { return !m_queue.empty() && m_results.size() < maxWaiting; }))
            return;
        try {
            digestNext(lock, true);
        } catch (...) {
            // Out of memory for a name or a result: nothing more is digested ahead, and the
            // worker digests the rest itself. The exception ends here, not the program.
            if (!lock.owns_lock())
                lock.lock();
            m_working.clear();
            m_changed.notify_all();
            return;
        }
    }
}

std::string DigestPrefetcher::digestOf(const std::string& path) {
    {
        std::unique_lock lock(m_mutex);
        // While the other thread digests this file, digest the one after it here: the two
        // threads then take turns and both stay busy.
        while (m_working == path) {
            if (!m_queue.empty() && m_results.size() < maxWaiting)
                digestNext(lock, false);
            else
                m_changed.wait(lock);
        }
        // When the file is still waiting its turn, it and whatever was queued before it are
        // no longer wanted ahead.
        if (m_queued.count(path) != 0) {
            while (m_queue.front() != path) {
                m_queued.erase(m_queue.front());
                m_queue.pop_front();
            }
            m_queued.erase(path);
            m_queue.pop_front();
        }
        auto found = m_results.find(path);
        if (found != m_results.end()) {
            Result result = std::move(found->second);
            m_results.erase(found);
            lock.unlock();
            m_changed.notify_all();
            if (factsOf(path) == result.facts)
                return result.digest;
        }
    }
    m_changed.notify_all();
    return md5OfFile(path);
}

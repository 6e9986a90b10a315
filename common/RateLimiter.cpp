/*
 * Paces callers by booking each a slot on one shared timeline under the lock, then sleeping
 * outside it until the slot ends.
 */
#include "common/RateLimiter.h"

#include <algorithm>
#include <thread>

namespace {

// How often a waiting caller looks at its cancel flag.
constexpr std::chrono::milliseconds kCancelCheckPeriod{100};

} // namespace

void RateLimiter::setRate(std::uint64_t bytesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_bytesPerSecond.store(bytesPerSecond);
    // Drops bookings made at the old rate; callers already waiting keep their due time.
    m_nextFree = {};
}

bool RateLimiter::take(std::size_t bytes, const std::atomic<bool>* cancel) {
    const std::uint64_t rate = m_bytesPerSecond.load();
    if (rate == 0)
        return true;
    // 500 bytes at 1000 per second book 500,000,000 ns.
    const auto share = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
    Clock::time_point due;
    {
        std::lock_guard lock(m_mutex);
        m_nextFree = std::max(m_nextFree, Clock::now()) + share;
        due = m_nextFree;
    }
    for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        // A cancelled caller's booking stays on the timeline.
        if (cancel && cancel->load())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kCancelCheckPeriod));
    }
    return !(cancel && cancel->load());
}

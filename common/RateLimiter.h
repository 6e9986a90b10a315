#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

// One budget of bytes per second shared by every thread that asks it, so that several
// downloads at once together stay under the player's cap, not each of them. Each caller
// reserves its bytes in turn and waits until their time has come: no thread is starved, and
// idle time earns no credit, so a cap of R holds over any span, the first second included.
class RateLimiter {
public:
    // 0: no cap; take() then never waits.
    explicit RateLimiter(std::uint64_t bytesPerSecond = 0) : m_bytesPerSecond(bytesPerSecond) {}

    void setRate(std::uint64_t bytesPerSecond);

    // Waits until `bytes` more fit under the cap. False when `cancel` was raised meanwhile:
    // it is looked at several times a second, so a wait never outlasts a cancel.
    bool take(std::size_t bytes, const std::atomic<bool>* cancel = nullptr);

private:
    using Clock = std::chrono::steady_clock;

    std::atomic<std::uint64_t> m_bytesPerSecond;
    std::mutex m_mutex;
    Clock::time_point m_nextFree{}; // when the bytes reserved so far have had their time
};

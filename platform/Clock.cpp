/*
 * Reads the realtime and monotonic clocks and converts each reading separately, dropping any
 * fraction of a millisecond.
 */
#include "platform/Clock.h"

SystemTime systemTimeFrom(const timespec& now) {
    return SystemTime{static_cast<std::int64_t>(now.tv_sec),
                      static_cast<int>(now.tv_nsec / 1000000)};
}

std::uint32_t tickCountFrom(const timespec& now) {
    // Widened before multiplying, so only the final cast wraps: 4294968 seconds make 4294968000,
    // returned as 704.
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec / 1000000);
    return static_cast<std::uint32_t>(milliseconds);
}

SystemTime systemTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return systemTimeFrom(now);
}

std::uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return tickCountFrom(now);
}

#pragma once

#include <cstdint>

// Calendar time: whole seconds since 1970 and the millisecond field of the same instant.
struct SystemTime {
    std::int64_t seconds;
    int milliseconds;
};
SystemTime systemTime();

// Milliseconds from a monotonic clock, wrapping at 2^32 like GetTickCount.
std::uint32_t tickCount();

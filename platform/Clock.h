#pragma once

#include <cstdint>
#include <ctime>

// Calendar time: whole seconds since 1970 and the millisecond field of the same instant.
struct SystemTime {
    std::int64_t seconds;
    int milliseconds;
};
SystemTime systemTime();

// Milliseconds from a monotonic clock, wrapping at 2^32 like GetTickCount.
std::uint32_t tickCount();

// The conversions behind the two readings, apart so that the millisecond field (truncated,
// never 1000) and the wrap at 2^32 can be checked on chosen instants.
SystemTime systemTimeFrom(const timespec& now);
std::uint32_t tickCountFrom(const timespec& now);

/*
 * Checks the conversions from a timespec to wall-clock time and to a 32-bit millisecond tick count
 * with fixed inputs, then compares the live clocks with the system's time and a short sleep.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

TEST(Clock, TheMillisecondFieldIsTruncatedNeverRounded) {
    const struct {
        timespec now;
        std::int64_t seconds;
        int milliseconds;
    } cases[] = {
        {{1700000000, 0}, 1700000000, 0},
        {{1700000000, 999999}, 1700000000, 0},
        {{1700000000, 1000000}, 1700000000, 1},
        {{1700000000, 999999999}, 1700000000, 999}, // rounding would give 1000
    };
    for (const auto& c : cases) {
        const SystemTime time = systemTimeFrom(c.now);
        EXPECT_EQ(time.seconds, c.seconds);
        EXPECT_EQ(time.milliseconds, c.milliseconds) << c.now.tv_nsec;
    }
    EXPECT_LE(std::abs(systemTime().seconds - static_cast<std::int64_t>(std::time(nullptr))), 2);
}

TEST(Clock, TickCountWrapsAtTwoToThe32Milliseconds) {
    // 2^32 ms = 4294967.296 s.
    const struct {
        // 4294967 s and 295 ms make 4294967295, the largest 32-bit value; one millisecond more
        // gives 0. The nanoseconds are cut before that, so 295999999 still counts as 295.
        timespec now;
        std::uint32_t ticks;
    } cases[] = {
        {{0, 0}, 0u},
        {{4294967, 295000000}, 4294967295u},
        {{4294967, 295999999}, 4294967295u},
        {{4294967, 296000000}, 0u},
        {{4294967, 297000000}, 1u},
        {{8589934, 592000000}, 0u}, // the second wrap
    };
    for (const auto& c : cases)
        EXPECT_EQ(tickCountFrom(c.now), c.ticks) << c.now.tv_sec << "." << c.now.tv_nsec;
    // Elapsed time as callers measure it, across the wrap: unsigned difference.
    EXPECT_EQ(tickCountFrom({4294967, 297000000}) - tickCountFrom({4294967, 290000000}), 7u);
}

TEST(Clock, TickCountAdvancesInMilliseconds) {
    const std::uint32_t before = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The unsigned difference stays right even if the count wraps during the sleep. The upper
    // bound is wide because a busy machine may wake the thread late.
    const std::uint32_t elapsed = tickCount() - before;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 10000u);
}

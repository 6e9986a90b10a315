#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

TEST(Clock, SystemTimeIsTheCalendarTimeWithMilliseconds) {
    const SystemTime now = systemTime();
    EXPECT_LE(std::abs(now.seconds - static_cast<std::int64_t>(std::time(nullptr))), 2);
    EXPECT_GE(now.milliseconds, 0);
    EXPECT_LE(now.milliseconds, 999);
}

TEST(Clock, TickCountAdvancesInMilliseconds) {
    const std::uint32_t before = tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Unsigned difference, so a wrap between the two readings still measures right.
    const std::uint32_t elapsed = tickCount() - before;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 10000u);
}

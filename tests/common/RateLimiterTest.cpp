// The shared rate budget: several threads together stay under it, and a cancel ends a wait.
#include "common/RateLimiter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(RateLimiterTest, ThreadsTogetherTakeNoMoreThanTheRate) {
    constexpr std::uint64_t kRate = 200000;
    constexpr int kThreads = 4, kPieces = 25, kPiece = 1000; // 100 000 bytes: half a second
    RateLimiter limiter(kRate);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&limiter] {
            for (int i = 0; i < kPieces; ++i)
                EXPECT_TRUE(limiter.take(kPiece));
        });
    for (std::thread& thread : threads)
        thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(kThreads * kPieces * kPiece * 1000000ull / kRate));
}

TEST(RateLimiterTest, ACancelEndsAWait) {
    RateLimiter limiter(1); // a piece of 1000 bytes would take a quarter of an hour
    std::atomic<bool> cancel{false};
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.store(true);
    });
    EXPECT_FALSE(limiter.take(1000, &cancel));
    canceller.join();
}

} // namespace

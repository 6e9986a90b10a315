// The rules behind the server's fairness, on a clock the test moves: how failed logins are
// forgiven over time, and in which turn each address's password checks are served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/billing-server/AddressRoundRobin.h"
#include "tools/billing-server/FailedLoginLimiter.h"

namespace {

using namespace std::chrono_literals;

TEST(FailedLoginLimiter, ForgivesOneFailurePerIntervalAfterTheBurst) {
    FailedLoginLimiter limiter(3, 10s);
    const FailedLoginLimiter::Clock::time_point t0{};
    constexpr std::uint32_t kGuesser = 1;
    constexpr std::uint32_t kPlayer = 2;

    using Admission = FailedLoginLimiter::Admission;
    const auto admission = [&](std::uint32_t address, FailedLoginLimiter::Clock::duration at) {
        return limiter.admit(address, t0 + at).admission;
    };
    // Correct passwords cost nothing, however many.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(admission(kGuesser, 0s), Admission::Check);
        limiter.checked(kGuesser, false, t0);
    }
    // Checks still running might all fail: a fourth waits for their verdicts, and is refused
    // once they have failed.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(admission(kGuesser, 0s), Admission::Check) << i;
    EXPECT_EQ(admission(kGuesser, 0s), Admission::Wait);
    limiter.checked(kGuesser, false, t0);
    EXPECT_EQ(admission(kGuesser, 0s), Admission::Check); // one succeeded: room again
    for (int i = 0; i < 3; ++i)
        limiter.checked(kGuesser, true, t0);
    const FailedLoginLimiter::Decision refused = limiter.admit(kGuesser, t0);
    EXPECT_EQ(refused.admission, Admission::Refuse);
    EXPECT_TRUE(refused.log);
    EXPECT_EQ(refused.refusedBefore, 0);

    // Logged once per window, with the refusals in between counted.
    const struct {
        FailedLoginLimiter::Clock::duration at;
        bool check;
        bool log;
        long refusedBefore;
    } steps[] = {
        {1s, false, false, 0},  {9s, false, false, 0},  {10s, true, false, 0}, // one forgiven
        {11s, false, false, 0}, {20s, true, false, 0},  {30s, true, false, 0},
        {40s, true, false, 0},  {50s, true, false, 0},  {60s, true, false, 0},
        {61s, false, true, 3},  {62s, false, false, 0}, // the window has passed
    };
    for (const auto& step : steps) {
        const FailedLoginLimiter::Decision d = limiter.admit(kGuesser, t0 + step.at);
        EXPECT_EQ(d.admission == Admission::Check, step.check) << step.at.count();
        EXPECT_EQ(d.log, step.log) << step.at.count();
        if (d.log) {
            EXPECT_EQ(d.refusedBefore, step.refusedBefore) << step.at.count();
        }
        if (d.admission == Admission::Check)
            limiter.checked(kGuesser, true, t0 + step.at);
    }
    // Another address is untouched, and a whole burst is forgiven after burst × interval.
    EXPECT_EQ(admission(kPlayer, 91s), Admission::Check);
    limiter.checked(kPlayer, true, t0 + 91s);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(admission(kGuesser, 130s), Admission::Check) << i;
        limiter.checked(kGuesser, true, t0 + 130s);
    }
    EXPECT_EQ(admission(kGuesser, 130s), Admission::Refuse);
}

TEST(AddressRoundRobin, ServesTheAddressServedLongestAgoNewcomersFirst) {
    AddressRoundRobin<std::string> queue;
    constexpr std::uint32_t kA = 1, kB = 2, kC = 3;
    std::vector<std::string> served;
    const auto serve = [&] { served.push_back(*queue.pop()); };
    queue.push(kA, "a1");
    queue.push(kA, "a2");
    queue.push(kA, "a3");
    queue.push(kB, "b1");
    serve();
    serve();
    queue.push(kC, "c1"); // a newcomer goes before A, which is still busy
    serve();
    serve();
    queue.push(kB, "b2"); // B was served before A's last turn, so it comes first again
    serve();
    serve();
    EXPECT_EQ(served, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.pop().has_value());

    // An address that went idle keeps its turn instead of counting as a newcomer.
    queue.push(kA, "a4");
    queue.push(kC, "c2");
    queue.push(5, "e1"); // newcomers in the order they came
    queue.push(4, "d1");
    std::vector<std::string> next;
    while (!queue.empty())
        next.push_back(*queue.pop());
    EXPECT_EQ(next, (std::vector<std::string>{"e1", "d1", "c2", "a4"}));
}

} // namespace

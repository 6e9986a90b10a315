// From Next at the login step to the game-ID list filled, through the launcher's login flow
// against a billing-server process on loopback: the median, and how much of it is the wait
// in the tick loop for the answer. The message loop ticks the engine only when an event
// turns it: while an answer is awaited the wizard turns it every 5 ms, otherwise at the
// login step only the caps-lock timer does, every 100 ms. A tight loop (1 ms) shows what
// the transport itself needs.
// A plain timing program: run it from a release build; it prints one table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launcher/session/LoginSession.h"
#include "tests/tools/billing/BillingServerProcess.h"
#include "tools/billing-probe/ProbeView.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 40;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Round {
    double total;
    double waiting;
};

// The list is filled while the answer is handled, right after the observer has seen it.
Round oneLogin(LoginSession& session, const bool& answered, const LoginChoice& choice,
               std::chrono::milliseconds cadence) {
    const auto start = Clock::now();
    session.Login(choice);
    const auto sent = Clock::now();
    while (!answered) {
        std::this_thread::sleep_for(cadence);
        session.Tick();
    }
    const auto done = Clock::now();
    return {ms(done - start), ms(done - sent)};
}

} // namespace

int main() {
    BillingServerProcess server(accountSection("alice", "secret",
                                               "token = tok\nbilling = 5\n"
                                               "gameid = Hero 0\ngameid = Mage -4\n"));
    ProbeView view("alice", "secret");
    ProbeSettings settings;
    auto* channel = new CLoginChannel();
    LoginSession session(view, settings, channel);
    channel->Release();
    bool answered = false;
    session.SetAnswerObserver([&answered](const LoginAnswer&) { answered = true; });
    LoginChoice choice;
    choice.gameCode = 3;
    choice.gameCodeText = "3";
    choice.servers = {{"127.0.0.1", server.port()}};

    std::printf("%-34s %12s %14s %10s\n", "Next to game-ID list (median)", "total ms",
                "tick-wait ms", "wait share");
    for (const auto cadence : {std::chrono::milliseconds(1), std::chrono::milliseconds(5),
                               std::chrono::milliseconds(100)}) {
        std::vector<double> totals;
        std::vector<double> waits;
        const int rounds = cadence.count() > 10 ? kRounds / 4 : kRounds;
        for (int i = 0; i < rounds; ++i) {
            answered = false;
            const Round r = oneLogin(session, answered, choice, cadence);
            totals.push_back(r.total);
            waits.push_back(r.waiting);
        }
        const double total = median(totals);
        const double wait = median(waits);
        const std::string label = "loop turned every " + std::to_string(cadence.count()) + " ms";
        std::printf("%-34s %12.2f %14.2f %9.0f%%\n", label.c_str(), total, wait,
                    100.0 * wait / total);
    }
    return 0;
}

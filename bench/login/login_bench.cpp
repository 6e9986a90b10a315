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

// A wizard that shows nothing and notes when the list has been filled.
class QuietView : public LoginView {
public:
    bool filled = false;
    void HideKeyboard() override {}
    void ReadCredentials(std::string& user, SecretText& password) override {
        user = "alice";
        password.assign("secret");
    }
    void MessageBox(std::string_view, std::string_view) override {}
    void Refresh() override {}
    bool ShowAgreement(int) override { return true; }
    void AppendListItem(std::string_view) override {}
    void RemoveLastListItem() override {}
    void EnableNavigation(bool) override {}
    void EnableEdits(bool) override {}
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    void AdvanceAfterLogin() override {}
    bool AtGameIdStep() override { return true; }
    void ShowGameIdView() override {}
    void FocusList() override {}
    void ShowBalloon(BalloonAnchor, std::string_view) override {}
    void ClearList() override {}
    void AppendGameId(std::string_view, Rgb) override { filled = true; }
    void SelectListItem(int) override {}
    void Log(LogLevel, std::string_view) override {}
    void ShowServerNotice() override {}
};

class NoSettings : public LoginSettings {
public:
    int GetInt(std::string_view, std::string_view, int) override { return 0; }
    void WriteInt(std::string_view, std::string_view, int) override {}
};

struct Round {
    double total;
    double waiting;
};

Round oneLogin(LoginSession& session, QuietView& view, const LoginChoice& choice,
               std::chrono::milliseconds cadence) {
    view.filled = false;
    const auto start = Clock::now();
    session.Login(choice);
    const auto sent = Clock::now();
    while (!view.filled) {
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
    QuietView view;
    NoSettings settings;
    auto* channel = new CLoginChannel();
    LoginSession session(view, settings, channel);
    channel->Release();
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
            const Round r = oneLogin(session, view, choice, cadence);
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

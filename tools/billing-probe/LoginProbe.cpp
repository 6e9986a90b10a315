/*
 * Runs one login through the launcher's LoginSession, with a ProbeView and ProbeSettings in place
 * of its windows and stored settings, and turns the answer into text. The session's observer
 * copies the answer into the outcome and sets its answered flag; the wait loop watches that same
 * flag while it ticks the session. If no answer comes, the outcome carries a problem text instead.
 */
#include "tools/billing-probe/LoginProbe.h"

#include <thread>

#include "launcher/session/LoginSession.h"
#include "tools/billing-probe/ProbeView.h"

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(1);

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise be
// negative and turn into '?'. Replacing tabs and line feeds keeps a server text from splitting an
// output line: "a\tb" becomes "a?b".
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// Ticks the engine as the launcher's message loop does, and fires the time-out when due.
void waitForAnswer(LoginSession& session, ProbeView& view, const bool& answered) {
    // `answered` is a reference to the flag that the observer sets, so it can change during
    // Tick(). The loop also ends when the session stops the view's time-out timer.
    while (!answered && view.TimeOutRunning()) {
        session.Tick();
        // An answer delivered by this very tick wins over a time-out that has just fallen due.
        if (answered)
            break;
        if (std::chrono::steady_clock::now() >= view.TimeOutDue())
            session.OnTimer(LoginSession::kTimeOutTimer);
        else
            std::this_thread::sleep_for(kWaitStep);
    }
}

} // namespace

ProbeOutcome runLoginProbe(const ProbeRequest& request) {
    ProbeView view(request.user, request.password);
    ProbeSettings settings;
    auto* channel = new CLoginChannel();
    // Declared before the session because the observer holds a reference to it and must not
    // outlive it.
    ProbeOutcome outcome;
    {
        LoginSession::Options options;
        options.timeOut = request.timeout;
        // Index 0 is the one server put into the choice below.
        options.startIndex = [](int) { return 0; };
        LoginSession session(view, settings, channel, options);
        session.SetAnswerObserver([&outcome](const LoginAnswer& answer) {
            outcome.answered = true;
            outcome.answer.result = answer.result;
            outcome.answer.token = answer.token;
            outcome.answer.gameIds = answer.gameIds;
            outcome.answer.billing = answer.billing;
        });

        LoginChoice choice;
        choice.gameCode = request.gameCode;
        choice.gameCodeText = std::to_string(request.gameCode);
        choice.servers.push_back({request.host, request.port});
        switch (session.Login(choice)) {
        case LoginSession::Outcome::InputRefused:
            outcome.problem = "the user name or password cannot be sent";
            break;
        case LoginSession::Outcome::AgreementDeclined:
            outcome.problem = "the agreement was declined";
            break;
        case LoginSession::Outcome::GaveUp:
            outcome.problem = "cannot connect to " + request.host + ":" +
                              std::to_string(request.port) + " (connect exp()!)";
            break;
        case LoginSession::Outcome::RequestSent:
            // The launcher leaves an unusable connection to its time-out; the probe says at
            // once what went wrong.
            if (session.LastWaitResult() < 0) {
                // The caller goes by this flag alone, so it is cleared to agree with the problem
                // text even if the observer has already set it.
                outcome.answered = false;
                outcome.problem = "the server ended the connection during the key exchange";
            } else if (session.LastWaitResult() == 0) {
                outcome.answered = false;
                outcome.problem = "time-out during the key exchange";
            } else {
                waitForAnswer(session, view, outcome.answered);
                if (!outcome.answered)
                    outcome.problem = "time-out: no answer within " +
                                      std::to_string(request.timeout.count()) + " ms";
            }
            break;
        }
    } // the session closes the channel and shuts the engine down
    channel->Release();
    return outcome;
}

// A result of 0 with token "abc", game ID "hero" in state 1 and billing 5 gives "result=0",
// "token=abc", "gameid=hero<TAB>1" and "billing=5", each ended by a line feed.
std::string formatAnswer(const ProbeAnswer& answer) {
    std::string out = "result=" + std::to_string(answer.result) + "\n";
    out += "token=" + printable(answer.token) + "\n";
    for (const auto& [name, state] : answer.gameIds)
        out += "gameid=" + printable(name) + "\t" + std::to_string(state) + "\n";
    out += "billing=" + std::to_string(answer.billing) + "\n";
    return out;
}

#include "tools/billing-probe/LoginProbe.h"

#include <thread>

#include "launcher/session/Exp.h"
#include "launcher/session/cce.h"
#include "platform/Gbk.h"
#include "tools/billing-probe/ProbeChannel.h"

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(1);

std::string printable(const std::string& text) {
    std::string out;
    for (char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// Waits inside the engine's ticks for the answer, as the launcher's message loop would.
void waitForAnswer(ProbeChannel& channel, CChannel::Deadline deadline) {
    cce& engine = cce::Instance();
    while (!channel.answered && std::chrono::steady_clock::now() < deadline) {
        engine.Tick();
        if (!channel.answered)
            std::this_thread::sleep_for(kWaitStep);
    }
}

ProbeOutcome login(ProbeChannel& channel, const ProbeRequest& request,
                   CChannel::Deadline deadline) {
    ProbeOutcome outcome;
    try {
        channel.Open(request.host.c_str(), request.port);
    } catch (const cdll::Exp& e) {
        outcome.problem = "cannot connect to " + request.host + ":" + std::to_string(request.port) +
                          " (" + e.Utf8() + ")";
        return outcome;
    }
    const int space = channel.WaitWritable(deadline);
    if (space < 0) {
        outcome.problem = "the server ended the connection during the key exchange";
        return outcome;
    }
    if (space == 0) {
        outcome.problem = "time-out during the key exchange";
        return outcome;
    }
    const std::string user = utf8ToGbk(request.user);
    const std::string password = utf8ToGbk(request.password);
    channel.SendLogin(static_cast<std::uint32_t>(CChannel::LoginSendCount()), user.data(),
                      static_cast<int>(user.size()), password.data(),
                      static_cast<int>(password.size()), request.gameCode);
    waitForAnswer(channel, deadline);
    if (channel.answered) {
        outcome.answered = true;
        outcome.answer = channel.Answer();
    } else {
        outcome.problem =
            "time-out: no answer within " + std::to_string(request.timeout.count()) + " ms";
    }
    return outcome;
}

} // namespace

ProbeOutcome runLoginProbe(const ProbeRequest& request) {
    const CChannel::Deadline deadline = std::chrono::steady_clock::now() + request.timeout;
    cce& engine = cce::Instance();
    ProbeOutcome outcome;
    try {
        engine.Init();
    } catch (const cdll::Exp& e) {
        outcome.problem = "cannot start the transport (" + e.Utf8() + ")";
        engine.Shutdown();
        return outcome;
    }
    auto* channel = new ProbeChannel();
    outcome = login(*channel, request, deadline);
    try {
        channel->answered = true; // the close below is ours, not the server's
        channel->Close();
    } catch (const cdll::Exp&) {
        // Traced by the engine; the outcome stands.
    }
    channel->Release();
    engine.Shutdown();
    return outcome;
}

std::string formatAnswer(const ProbeAnswer& answer) {
    std::string out = "result=" + std::to_string(answer.result) + "\n";
    out += "token=" + printable(answer.token) + "\n";
    for (const auto& [name, state] : answer.gameIds)
        out += "gameid=" + printable(name) + "\t" + std::to_string(state) + "\n";
    out += "billing=" + std::to_string(answer.billing) + "\n";
    return out;
}

#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/session/CLoginChannel.h"
#include "launcher/session/LoginSettings.h"
#include "launcher/session/LoginView.h"

// One billing server of a region.
struct BillingServerAddress {
    std::string host; // dotted address or host name
    int port = 0;
};

// What the player chose before the login step.
struct LoginChoice {
    int gameCode = 0;
    std::string gameCodeText; // the catalogue's Code text, names the settings section
    std::string gameName;
    // The game's install folder was registered in this run: the agreement is asked again.
    // Cleared here once the player accepted. May be null.
    bool* registeredThisRun = nullptr;
    std::vector<BillingServerAddress> servers; // at most 10 are used
    int rememberedGameId = -1;                 // the GameID setting read at start-up
};

// A login answer as it arrived, for callers that report it (the operator's probe).
struct LoginAnswer {
    std::int32_t result = 0;
    std::string token; // up to its first zero byte
    // Names in UTF-8, states as the launcher reads them (gameIdStateFromField).
    std::vector<std::pair<std::string, std::int16_t>> gameIds;
    std::uint32_t billing = 0; // as sent, without the offset
};

// The login flow behind the wizard's login step: random start server and rotation, the
// request, the 10-second time-out, the result texts and the game-ID list. It has no window:
// the LoginView shows what it decides, and the window's timers and message loop call back
// into OnTimer and Tick.
class LoginSession : public LoginResultHandler {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr int kTimeOutTimer = 100;
    static constexpr int kTickTimer = 7456;
    static constexpr int kTickPeriodMs = 1000;
    static constexpr std::chrono::milliseconds kDefaultTimeOut{10000};
    static constexpr std::size_t kMaxServers = 10;
    static constexpr int kMaxGameIds = 64;
    static constexpr std::size_t kTokenSize = 33; // 32 bytes and a zero byte
    static constexpr std::size_t kMaxUserBytes = 40;
    static constexpr std::size_t kMaxPasswordBytes = 30;

    struct Options {
        std::chrono::milliseconds timeOut = kDefaultTimeOut;
        // Must follow the steady clock: the channel waits against it.
        std::function<TimePoint()> now;
        // A start index in 0 .. n - 1 (the launcher: the standard generator seeded at start).
        std::function<int(int n)> startIndex;
        // One service pass of the engine (the launcher: cce::Instance().Tick()).
        std::function<void()> tickEngine;
    };

    enum class Outcome {
        InputRefused,      // empty or unusable user name or password
        AgreementDeclined, // the gate failed; the wizard does not refresh
        GaveUp,            // no server could be reached
        RequestSent,       // the answer or the time-out follows
    };

    // The channel is the process's login channel; the session holds a reference to it.
    LoginSession(LoginView& view, LoginSettings& settings, CLoginChannel* channel);
    LoginSession(LoginView& view, LoginSettings& settings, CLoginChannel* channel, Options options);
    ~LoginSession() override;
    LoginSession(const LoginSession&) = delete;
    LoginSession& operator=(const LoginSession&) = delete;

    // The wizard's Next at the login step.
    Outcome Login(const LoginChoice& choice);
    // A window timer fired (100: the time-out; 7456 needs nothing).
    void OnTimer(int id);
    // The message loop's service pass: the engine's tick, then what had to wait until the
    // tick returned. Does nothing when called again from inside a tick.
    void Tick();
    // Closes the login channel and shuts the engine down. From inside a delivered result
    // the shutdown itself is finished when the tick has returned.
    void ShutdownEngine();
    // Closes the login channel if it is open.
    void CloseChannel();

    bool EngineReady() const { return m_engineReady; }
    bool ShutdownPending() const { return m_shutdownPending; }
    bool AttemptOver() const { return m_attemptOver; }
    const BillingServerAddress& CurrentServer() const { return m_currentServer; }
    // Zero-terminated; handed to the game client and nowhere else.
    const char* LoginToken() const { return m_loginToken.data(); }
    std::uint32_t BillingNumber() const { return m_billingNumber; }
    const std::vector<std::int16_t>& GameIdStates() const { return m_gameIdStates; }
    // The state of a list item; unknown (not playable) outside the list.
    std::int16_t GameIdState(int index) const;
    // The name of a list item as the billing server sent it (UTF-8), whatever characters it
    // holds: the list shows it with its state word, the game client gets it whole. Empty
    // outside the list.
    std::string GameIdName(int index) const;
    // What the last attempt's wait for a usable connection returned (< 1: not usable).
    int LastWaitResult() const { return m_lastWaitResult; }
    CLoginChannel& Channel() { return *m_channel; }

    // Called with every answer before it is handled.
    void SetAnswerObserver(std::function<void(const LoginAnswer&)> observer) {
        m_answerObserver = std::move(observer);
    }

    // LoginResultHandler, called by the channel inside the engine's tick.
    void OnLoginResult(std::int32_t result, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, std::uint32_t billing) override;
    void OnMsg2(std::int32_t first, std::int32_t second) override;

private:
    bool credentialsUsable(const std::string& user, const SecretText& password);
    bool agreementAccepted(const LoginChoice& choice, const std::string& userGbk);
    // One attempt on server i; true when the request went out (or its failure was traced).
    bool attempt(int gameCode, const std::string& userGbk, const SecretText& passwordGbk,
                 TimePoint deadline);
    void giveUp();
    void accepted(const char* token, int tokenLength, const char* const* gameIds,
                  const std::vector<std::int16_t>& states, std::uint32_t billing);
    void refused(std::string_view text);
    void timedOut();
    void storeSessionValues(const char* token, int tokenLength, std::uint32_t billing);
    void fillGameIdList(const std::string& gameName, const char* const* gameIds,
                        const std::vector<std::int16_t>& states);
    void startTimeOut();
    void stopTimeOut();
    void restartTickTimer();
    void finishPendingShutdown();
    void log(LoginView::LogLevel level, std::string_view text);

    LoginView& m_view;
    LoginSettings& m_settings;
    CLoginChannel* m_channel;
    Options m_options;

    bool m_attemptOver = true;
    bool m_engineReady = false;
    bool m_shutdownPending = false;
    bool m_timeOutRunning = false;
    int m_inTick = 0;
    int m_delivering = 0;
    int m_lastWaitResult = 0;
    BillingServerAddress m_currentServer;
    std::string m_gameName; // of the login in progress, for the balloons
    int m_rememberedGameId = -1;
    std::array<char, kTokenSize> m_loginToken{};
    std::uint32_t m_billingNumber = 0;
    std::vector<std::int16_t> m_gameIdStates;
    std::vector<std::string> m_gameIdNames;
    std::function<void(const LoginAnswer&)> m_answerObserver;
};

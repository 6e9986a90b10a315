/*
 * Runs one player login from the entered credentials to the filled game ID list. Login checks the
 * input, asks for the agreement, then tries the servers in turn until a request is sent; the
 * answer arrives through the engine's tick as OnLoginResult, or the time-out timer ends the
 * attempt. Each ending stops the timer, removes the waiting line, closes the channel and unlocks
 * the view. Shutting the engine down is postponed while a tick or a delivery is on the stack,
 * which m_delivering, m_inTick and m_shutdownPending track.
 */
#include "launcher/session/LoginSession.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "launcher/session/AgreementGate.h"
#include "launcher/session/Exp.h"
#include "launcher/session/GbkText.h"
#include "launcher/session/cce.h"
#include "platform/Gbk.h"

namespace {

using Level = LoginView::LogLevel;
namespace text = login_text;

constexpr std::uint32_t kBillingNumberOffset = 0x80000000u;
// A game ID without a state, or with one outside the known range, counts as unknown.
constexpr std::int16_t kUnknownState = 1;
constexpr int kHighestPort = 65535;

std::string formatTrying(int index) {
    return std::string(text::kLogTryingPrefix) + std::to_string(index) +
           std::string(text::kLogTryingSuffix);
}

// Ends a scope of delivery even when a handler throws.
class Counter {
public:
    explicit Counter(int& count) : m_count(count) { ++m_count; }
    ~Counter() { --m_count; }
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

private:
    int& m_count;
};

} // namespace

LoginSession::LoginSession(LoginView& view, LoginSettings& settings, CLoginChannel* channel)
    : LoginSession(view, settings, channel, Options()) {}

LoginSession::LoginSession(LoginView& view, LoginSettings& settings, CLoginChannel* channel,
                           Options options)
    : m_view(view), m_settings(settings), m_channel(channel), m_options(std::move(options)) {
    if (!m_options.now)
        m_options.now = [] { return std::chrono::steady_clock::now(); };
    // Must return a value from 0 to n - 1, because Login uses it directly as an index into the
    // servers.
    if (!m_options.startIndex)
        m_options.startIndex = [](int n) { return std::rand() % n; };
    if (!m_options.tickEngine)
        m_options.tickEngine = [] { cce::Instance().Tick(); };
    // The session holds its own reference and the channel keeps a plain pointer back, so the
    // destructor has to clear the handler before it releases the channel.
    m_channel->AddRef();
    m_channel->SetHandler(this);
}

LoginSession::~LoginSession() {
    m_channel->SetHandler(nullptr);
    // The engine requires every channel closed before it goes down.
    CloseChannel();
    // A shutdown that ShutdownEngine postponed has already cleared m_engineReady, so that case is
    // left to finishPendingShutdown below.
    if (m_engineReady) {
        cce::Instance().Shutdown();
        m_engineReady = false;
    }
    finishPendingShutdown();
    m_channel->Release();
}

LoginSession::Outcome LoginSession::Login(const LoginChoice& choice) {
    // A postponed shutdown has to happen before attempt calls Init, or it would later take down
    // the engine this login is using.
    finishPendingShutdown();
    m_view.hideKeyboard();
    std::string user;
    SecretText password;
    m_view.readCredentials(user, password);
    if (!credentialsUsable(user, password))
        return Outcome::InputRefused;

    const std::string userGbk = toGbk(user);
    SecretText passwordGbk;
    {
        std::string converted = toGbk(password.str());
        passwordGbk.take(converted);
    }
    password.wipe();
    if (!agreementAccepted(choice, userGbk))
        return Outcome::AgreementDeclined;

    // Kept in members because the answer can arrive after Login has returned, when choice may be
    // gone.
    m_gameName = choice.gameName;
    m_rememberedGameId = choice.rememberedGameId;
    startTimeOut();
    // One deadline covers all servers together: time spent on a slow connect is missing from the
    // next server's wait for write space.
    const TimePoint deadline = m_options.now() + m_options.timeOut;
    m_attemptOver = false;
    m_view.appendListItem(text::kPleaseWait);

    const std::size_t count = std::min(choice.servers.size(), kMaxServers);
    if (count == 0) {
        giveUp();
        return Outcome::GaveUp;
    }
    const int n = static_cast<int>(count);
    const int start = m_options.startIndex(n);
    // The servers form a ring and last is the one just before start. With n = 4 and start = 2 the
    // order is 2, 3, 0, 1 and last is 1; with start = 0 it is 3.
    const int last = start == 0 ? n - 1 : start - 1;
    int i = start;
    m_currentServer = choice.servers[static_cast<std::size_t>(i)];
    while (true) {
        log(Level::Info, formatTrying(i));
        m_view.enableNavigation(false);
        m_view.enableEdits(false);
        try {
            if (attempt(choice.gameCode, userGbk, passwordGbk, deadline))
                break;
        } catch (const cdll::Exp&) {
            // An answer or time-out handled while attempt was running sets m_attemptOver, and then
            // no further server is tried.
            if (i != last && !m_attemptOver) {
                log(Level::Warning, text::kLogNextServer);
                i = (i + 1) % n;
                m_currentServer = choice.servers[static_cast<std::size_t>(i)];
                CloseChannel();
                restartTickTimer();
                continue;
            }
            if (i == last)
                giveUp();
            return Outcome::GaveUp;
        }
    }
    // The password's bytes go with passwordGbk when this returns.
    log(Level::Info, text::kLogSent);
    return Outcome::RequestSent;
}

// The first problem found is the one shown, so the order matters: length is measured after the GBK
// check, on the bytes that will be sent. A Chinese character counts as 2 bytes there, not the 3 it
// usually has in UTF-8.
bool LoginSession::credentialsUsable(const std::string& user, const SecretText& password) {
    std::string_view problem;
    if (user.empty())
        problem = text::kEmptyUser;
    else if (password.empty())
        problem = text::kEmptyPassword;
    else if (!isWritableInGbk(user))
        problem = text::kUserNotGbk;
    else if (!isWritableInGbk(password.str()))
        problem = text::kPasswordNotGbk;
    else if (toGbk(user).size() > kMaxUserBytes)
        problem = text::kUserTooLong;
    else {
        std::string gbk = toGbk(password.str());
        if (gbk.size() > kMaxPasswordBytes)
            problem = text::kPasswordTooLong;
        wipeString(gbk);
    }
    if (problem.empty())
        return true;
    m_view.messageBox(text::kErrorCaption, problem);
    m_view.refresh();
    return false;
}

bool LoginSession::agreementAccepted(const LoginChoice& choice, const std::string& userGbk) {
    AgreementGate gate(m_settings, userGbk, choice.gameCodeText);
    const bool registered = choice.registeredThisRun && *choice.registeredThisRun;
    if (!gate.MustAsk(registered))
        return true;
    if (!m_view.showAgreement(choice.gameCode))
        return false;
    // Clearing the caller's flag makes a new registration ask once; after a declined dialog it
    // stays set and the next login asks again.
    if (choice.registeredThisRun)
        *choice.registeredThisRun = false;
    gate.Accept();
    return true;
}

bool LoginSession::attempt(int gameCode, const std::string& userGbk, const SecretText& passwordGbk,
                           TimePoint deadline) {
    if (!m_engineReady) {
        cce::Instance().Init();
        m_engineReady = true;
    }
    // A port the catalogue got wrong cannot be reached; it counts as a failed connect.
    if (m_currentServer.port < 0 || m_currentServer.port > kHighestPort)
        throw cdll::Exp(u"connect exp()!");
    // A failed connect throws and moves Login on to the next server. A failed send does not:
    // SendLogin traces it, and the time-out ends the attempt.
    m_channel->Open(m_currentServer.host.c_str(), static_cast<std::uint16_t>(m_currentServer.port));
    m_lastWaitResult = m_channel->WaitWritable(deadline);
    m_channel->SendLogin(static_cast<std::uint32_t>(CChannel::LoginSendCount()), userGbk.data(),
                         static_cast<int>(userGbk.size()), passwordGbk.str().data(),
                         static_cast<int>(passwordGbk.size()), gameCode);
    return true;
}

void LoginSession::giveUp() {
    log(Level::Error, text::kLogNoServer);
    stopTimeOut();
    m_view.removeLastListItem();
    m_view.messageBox(text::kErrorCaption, text::kNetworkFailed);
    CloseChannel();
    restartTickTimer();
    m_view.enableNavigation(true);
    m_view.enableEdits(true);
}

void LoginSession::OnLoginResult(std::int32_t result, const char* token, int tokenLength,
                                 const char* const* gameIds, int gameIdCount,
                                 const std::int32_t* states, int stateCount,
                                 std::uint32_t billing) {
    Counter delivering(m_delivering);
    std::vector<std::int16_t> gameIdStates;
    // The result has exactly one state per game ID: with 3 IDs and 2 states the third becomes
    // kUnknownState, and surplus states are ignored. The accepted method takes the number of IDs
    // from this size.
    for (int j = 0; j < gameIdCount; ++j)
        gameIdStates.push_back(j < stateCount ? gameIdStateFromField(states[j]) : kUnknownState);
    if (m_answerObserver) {
        LoginAnswer answer;
        answer.result = result;
        answer.token.assign(token, static_cast<std::size_t>(tokenLength));
        answer.token.resize(std::strlen(answer.token.c_str()));
        for (int j = 0; j < gameIdCount; ++j)
            answer.gameIds.emplace_back(gbkToUtf8(gameIds[j]),
                                        gameIdStates[static_cast<std::size_t>(j)]);
        answer.billing = billing;
        m_answerObserver(answer);
    }
    if (result == kLoginAccepted)
        accepted(token, tokenLength, gameIds, gameIdStates, billing);
    else
        refused(loginResultText(result));
}

void LoginSession::OnMsg2(std::int32_t, std::int32_t) {
    m_view.showServerNotice();
}

void LoginSession::accepted(const char* token, int tokenLength, const char* const* gameIds,
                            const std::vector<std::int16_t>& states, std::uint32_t billing) {
    const int gameIdCount = static_cast<int>(states.size());
    stopTimeOut();
    m_view.removeLastListItem();
    // Closed first: ending the wizard below shuts the engine down, which needs every channel
    // closed.
    CloseChannel();
    // The skip-forward rule may start the game right away, so the values it hands to the
    // client are kept before it runs.
    if (gameIdCount > 0)
        storeSessionValues(token, tokenLength, billing);
    m_view.advanceAfterLogin();
    m_attemptOver = true;
    m_view.enableNavigation(true);
    m_view.enableEdits(true);
    m_view.refresh();
    if (m_view.atGameIdStep())
        m_view.showGameIdView();
    restartTickTimer();
    m_view.focusList();
    // The game ID pointers stay usable after CloseChannel because they lead into the decoded
    // message on DispatchRecord's stack, not into the connection.
    fillGameIdList(m_gameName, gameIds, states);
}

void LoginSession::refused(std::string_view message) {
    log(Level::Error, std::string(text::kLogRefusedPrefix) + std::string(message));
    stopTimeOut();
    m_view.removeLastListItem();
    m_attemptOver = true;
    m_view.messageBox(text::kLoginErrorCaption, message);
    CloseChannel();
    restartTickTimer();
    m_view.enableNavigation(true);
    m_view.enableEdits(true);
}

void LoginSession::OnTimer(int id) {
    // A timer event already under way when stopTimeOut ran is ignored through m_timeOutRunning;
    // otherwise a finished login would be reported as timed out.
    if (id != kTimeOutTimer || !m_timeOutRunning)
        return;
    finishPendingShutdown();
    timedOut();
}

void LoginSession::timedOut() {
    stopTimeOut();
    m_view.removeLastListItem();
    log(Level::Error, text::kLogTimeOut);
    m_attemptOver = true;
    // A reply after this finds the channel closed and is dropped.
    CloseChannel();
    restartTickTimer();
    m_view.enableNavigation(true);
    m_view.messageBox(text::kErrorCaption, text::kTimeOutMessage);
    m_view.enableEdits(true);
}

void LoginSession::storeSessionValues(const char* token, int tokenLength, std::uint32_t billing) {
    m_loginToken.fill('\0');
    // A negative length is raised to 0 before the cast, which would turn -1 into a huge size. At
    // most kTokenSize - 1 bytes are copied, so the last byte remains zero from the fill.
    const std::size_t length =
        std::min(static_cast<std::size_t>(std::max(tokenLength, 0)), kTokenSize - 1);
    if (length > 0)
        std::memcpy(m_loginToken.data(), token, length);
    // Unsigned addition wraps modulo 2^32, so the sum flips the top bit: 5 becomes 0x80000005, and
    // 0x80000005 becomes 5.
    m_billingNumber = billing + kBillingNumberOffset;
}

void LoginSession::fillGameIdList(const std::string& gameName, const char* const* gameIds,
                                  const std::vector<std::int16_t>& states) {
    const int k = std::min(static_cast<int>(states.size()), kMaxGameIds);
    if (k == 0) {
        m_view.showBalloon(LoginView::BalloonAnchor::CreateGameId, noGameIdBalloonText(gameName));
        m_view.clearList();
        return;
    }
    m_view.showBalloon(LoginView::BalloonAnchor::GameSettings, gameSettingsBalloonText(gameName));
    m_view.clearList();
    // Names and states are rebuilt in step with the rows, so one index means the same game ID in
    // the list, GameIdName and GameIdState.
    m_gameIdStates.clear();
    m_gameIdNames.clear();
    for (int j = 0; j < k; ++j) {
        const std::int16_t state = states[static_cast<std::size_t>(j)];
        m_gameIdStates.push_back(state);
        m_gameIdNames.push_back(gbkToUtf8(gameIds[j]));
        m_view.appendGameId(m_gameIdNames.back() + std::string(gameIdStateWord(state)),
                            gameIdStateColour(state));
    }
    if (m_rememberedGameId >= 0 && m_rememberedGameId < k)
        m_view.selectListItem(m_rememberedGameId);
}

std::string LoginSession::GameIdName(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_gameIdNames.size())
        return std::string();
    return m_gameIdNames[static_cast<std::size_t>(index)];
}

std::int16_t LoginSession::GameIdState(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_gameIdStates.size())
        return kUnknownState;
    return m_gameIdStates[static_cast<std::size_t>(index)];
}

void LoginSession::Tick() {
    // A view call made by a handler may let the tick timer fire again; the nested call returns
    // here so that the engine's tick is not entered twice.
    if (m_inTick > 0)
        return;
    {
        Counter ticking(m_inTick);
        m_options.tickEngine();
    }
    // Must come after the counter's scope has ended, because finishPendingShutdown does nothing
    // while m_inTick is above 0.
    finishPendingShutdown();
}

void LoginSession::ShutdownEngine() {
    CloseChannel();
    if (!m_engineReady)
        return;
    // Cleared even when the shutdown is postponed, so a second call returns early and the next
    // attempt runs Init again.
    m_engineReady = false;
    // The engine's tick is still running below a delivered result; pulling the transport
    // away under it would leave it working on freed pools.
    if (m_delivering > 0 || m_inTick > 0) {
        m_shutdownPending = true;
        return;
    }
    cce::Instance().Shutdown();
}

void LoginSession::finishPendingShutdown() {
    // Login, OnTimer, Tick and the destructor all try this; the first call that finds a shutdown
    // pending and both counts at 0 does the work.
    if (!m_shutdownPending || m_delivering > 0 || m_inTick > 0)
        return;
    m_shutdownPending = false;
    cce::Instance().Shutdown();
}

void LoginSession::CloseChannel() {
    try {
        m_channel->Close();
    } catch (const cdll::Exp&) {
        // The engine has traced it; the channel is closed either way.
    }
}

void LoginSession::startTimeOut() {
    m_timeOutRunning = true;
    m_view.startTimer(kTimeOutTimer, static_cast<int>(m_options.timeOut.count()));
}

void LoginSession::stopTimeOut() {
    m_timeOutRunning = false;
    m_view.stopTimer(kTimeOutTimer);
}

void LoginSession::restartTickTimer() {
    m_view.startTimer(kTickTimer, kTickPeriodMs);
}

void LoginSession::log(LoginView::LogLevel level, std::string_view line) {
    m_view.log(level, line);
}

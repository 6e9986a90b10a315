// The login flow against real billing-server processes on 127.0.0.1, without a window.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "common/Md5.h"
#include "launcher/session/LoginSession.h"
#include "launcher/session/LoginTexts.h"
#include "launcher/session/cce.h"
#include "platform/Ini.h"
#include "tests/launcher/session/RecordingView.h"
#include "tests/launcher/session/StderrCapture.h"
#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The agreement test spells out the settings section as Game3, so a change here has to be made
// there as well.
constexpr int kGameCode = 3;
constexpr const char* kAliceToken = "tok-alice-0123456789";

// The standard accounts, and one whose game IDs are in every state.
std::string loginAccounts() {
    // Several tests compare whole lists with these accounts, so the order of the gameid lines
    // matters. The states of "wide" lie partly outside 16 bits, and the billing number of "high"
    // is 2^31, chosen to overflow once the session adds its offset.
    return standardAccounts() +
           accountSection("every", "secret",
                          "token = tok-every\n"
                          "billing = 7\n"
                          "gameid = 战士 0\n"
                          "gameid = Busy -1\n"
                          "gameid = Banned -2\n"
                          "gameid = Lent -3\n"
                          "gameid = Mage -4\n"
                          "gameid = Odd 7\n") +
           accountSection("high", "secret", "token = th\nbilling = 2147483648\ngameid = One 0\n") +
           accountSection("wide", "secret",
                          "token = tw\n"
                          "gameid = A 0\n"
                          "gameid = B -4\n"
                          "gameid = C 65536\n"
                          "gameid = D 65535\n"
                          "gameid = E 131068\n"
                          "gameid = F -1\n");
}

// A port on 127.0.0.1 where nothing listens: connecting to it is refused at once.
int refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which asks the system to pick a free one.
    // getsockname then reads the number back, and since listen is not called, a connection to it
    // finds no listener.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Drives a LoginSession by hand: Login sends the request, tickUntilOver stands in for the message
// loop, and OnTimer plays the window's time-out. RecordingView supplies the user's input and
// records what the session shows. One server process serves the whole suite, while view, settings
// file, channel and session are new for each test.
class LoginSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new BillingServerProcess(loginAccounts()); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        channel = new CLoginChannel();
        settings = std::make_unique<IniFileSettings>((dir / "Marvosa.ini").string());
        makeSession(0);
    }
    void TearDown() override {
        // The session goes first because it works with the channel, then the fixture gives up its
        // own reference. Only after both can the pool be empty and the context null.
        // cce::Instance() is shared by the process, so anything left over would carry into the
        // next test; these checks make every test a leak test too.
        session.reset();
        channel->Release();
        EXPECT_TRUE(cce::Instance().PoolEmpty());
        EXPECT_EQ(cce::Instance().Context(), nullptr);
    }

    void makeSession(int startIndex) {
        LoginSession::Options options;
        // Replaces the choice of the first server with a fixed index and keeps the range the
        // session asked for, which should equal the number of servers.
        options.startIndex = [this, startIndex](int n) {
            askedRange = n;
            return startIndex;
        };
        // The old session is destroyed before the new one is built. Assigning alone would
        // construct the new one first, and two sessions would briefly share the channel.
        session.reset();
        session = std::make_unique<LoginSession>(view, *settings, channel, options);
    }

    LoginChoice choice(std::vector<BillingServerAddress> servers = {}) {
        LoginChoice c;
        c.gameCode = kGameCode;
        c.gameCodeText = std::to_string(kGameCode);
        c.gameName = "星辰";
        // Passed as a pointer because the session clears the flag once the agreement has been
        // accepted.
        c.registeredThisRun = &registered;
        // An empty list means the suite's live server here. A test that needs a region without
        // servers has to clear the list afterwards.
        c.servers = servers.empty()
                        ? std::vector<BillingServerAddress>{{"127.0.0.1", s_server->port()}}
                        : servers;
        // Counted from zero, so the second game ID is the one to be selected.
        c.rememberedGameId = 1;
        return c;
    }

    // Ticks like the message loop until the attempt is over or the limit passed.
    bool tickUntilOver(std::chrono::milliseconds limit = 5s) {
        // Returns false when the limit passes first. Tests of servers that give no usable answer
        // rely on this, with a short limit, to show that the attempt is still open.
        const auto end = Clock::now() + limit;
        while (!session->AttemptOver() && Clock::now() < end) {
            session->Tick();
            std::this_thread::sleep_for(1ms);
        }
        return session->AttemptOver();
    }

    LoginSession::Outcome loginAs(const std::string& user, const std::string& password = "secret") {
        // The session takes the credentials from the view, so they have to be in place before
        // Login is called.
        view.user = user;
        view.password = password;
        return session->Login(choice());
    }

    static BillingServerProcess* s_server;
    TempDir dir;
    RecordingView view;
    std::unique_ptr<IniFileSettings> settings;
    // Reference counted: TearDown calls Release and does not delete it.
    CLoginChannel* channel = nullptr;
    std::unique_ptr<LoginSession> session;
    bool registered = false;
    int askedRange = 0;
};
BillingServerProcess* LoginSessionTest::s_server = nullptr;

TEST_F(LoginSessionTest, AcceptedLoginFillsGameIdsWithStateWordsAndColours) {
    // Capturing starts before the login, so the check for leaked secrets at the end covers the
    // whole attempt.
    StderrCapture errors;
    ASSERT_EQ(loginAs("every"), LoginSession::Outcome::RequestSent);
    // No tick has run yet, so these lines describe the waiting state: a notice in the list,
    // navigation and edits locked, and the time-out running.
    EXPECT_EQ(view.list, std::vector<std::string>{"连接服务器中，请稍候……"});
    EXPECT_FALSE(view.navigationEnabled);
    EXPECT_FALSE(view.editsEnabled);
    EXPECT_EQ(view.runningTimers.count(LoginSession::kTimeOutTimer), 1u);
    ASSERT_TRUE(tickUntilOver());

    // The waiting notice is gone and the IDs stand in the order of the account. State 7 has no
    // word of its own and gets the text for an unknown error.
    EXPECT_EQ(view.list,
              (std::vector<std::string>{"战士( 正常 )", "Busy( 正在使用中 )", "Banned( 已被停权 )",
                                        "Lent( 借出 )", "Mage( 正常，借入 )", "Odd( 未知错误 )"}));
    EXPECT_EQ(
        view.colours,
        (std::vector<Rgb>{
            {0, 0, 0}, {150, 150, 150}, {255, 0, 0}, {0, 0, 255}, {128, 0, 128}, {170, 33, 16}}));
    EXPECT_EQ(session->GameIdStates(), (std::vector<std::int16_t>{0, -1, -2, -3, -4, 7}));
    EXPECT_STREQ(session->LoginToken(), "tok-every");
    // The account has 7, and the session reports it with 0x80000000 added.
    EXPECT_EQ(session->BillingNumber(), 0x80000007u);
    EXPECT_EQ(view.selected, 1); // the remembered GameID setting
    EXPECT_TRUE(
        view.saw("balloon settings|点击此按键可以对游戏《星辰》的画质、声音等参数进行设置。"));
    EXPECT_TRUE(view.saw("game-id view"));
    EXPECT_TRUE(view.navigationEnabled);
    EXPECT_TRUE(view.editsEnabled);
    // The time-out timer has been stopped while the tick timer goes on, in line with the engine
    // staying up although the channel is closed.
    EXPECT_EQ(view.runningTimers, std::set<int>{LoginSession::kTickTimer});
    EXPECT_FALSE(session->Channel().IsOpen());
    EXPECT_TRUE(session->EngineReady()); // until the wizard leaves the login steps
    EXPECT_EQ(view.logLines,
              (std::vector<std::string>{"I|尝试连接计费服务器0……", "I|连接成功，等待回应。"}));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(askedRange, 1);

    // Neither the password nor the token reach the log or standard error.
    for (const std::string& line : view.logLines) {
        EXPECT_EQ(line.find("secret"), std::string::npos);
        EXPECT_EQ(line.find("tok-every"), std::string::npos);
    }
    EXPECT_EQ(errors.text().find("secret"), std::string::npos);
    EXPECT_EQ(errors.text().find("tok-every"), std::string::npos);
}

TEST_F(LoginSessionTest, AStateIsItsLow16BitsBothWhereShownAndWherePlayabilityIsChecked) {
    // Only the low 16 bits count, read as a signed number. 65536 is 0x10000 and leaves 0,
    // playable; 65535 is 0xFFFF and gives -1, in use; 0x1FFFC, written as 131068 in the account,
    // leaves 0xFFFC, which is -4 and playable again.
    const struct {
        std::int32_t field; // as the account's answer carries it
        std::int16_t state;
        const char* word;
        bool playable;
    } cases[] = {
        {0, 0, "( 正常 )", true},
        {-4, -4, "( 正常，借入 )", true},
        {65536, 0, "( 正常 )", true},
        {65535, -1, "( 正在使用中 )", false},
        {0x1FFFC, -4, "( 正常，借入 )", true},
        {-1, -1, "( 正在使用中 )", false},
    };
    ASSERT_EQ(loginAs("wide"), LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    // Stops the test on a different size, since the loop indexes the list by the position of each
    // case.
    ASSERT_EQ(view.list.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const int item = static_cast<int>(i);
        EXPECT_EQ(gameIdStateFromField(c.field), c.state) << c.field;
        EXPECT_EQ(session->GameIdState(item), c.state) << c.field;
        // The account names its IDs A to F in the order of the table, so the expected name follows
        // from the index.
        EXPECT_EQ(view.list[i], std::string(1, static_cast<char>('A' + item)) + c.word) << c.field;
        EXPECT_EQ(view.colours[i], gameIdStateColour(c.state)) << c.field;
        EXPECT_EQ(isPlayableGameIdState(session->GameIdState(item)), c.playable) << c.field;
    }
}

TEST_F(LoginSessionTest, EachRefusalShowsItsTextLogsItAndReturnsToTheLoginStep) {
    struct Case {
        std::string user;
        std::string password;
        std::string text;
    };
    // Besides the refusals with a text of their own, two cases stand apart: code7 falls back to
    // the text for undefined errors, and closer reports a cut connection instead of a refusal. One
    // session runs through all of them, so each refusal must leave it ready for another login.
    const Case cases[] = {
        {"code-1", "secret", "您输入的帐号含有非法字符，请重新输入。"},
        {"code-2", "secret", "无法连接计费服务器，请同客服联系。"},
        {"code-3", "secret", "计费服务器忙，请稍侯再试。"},
        {"alice", "wrong",
         "您输入的Zelv帐号或密码不正确或未充值。\n请检查输入以及是否充值并重新登录。"},
        {"code-12", "secret", "该帐号已被停权，请同客服联系。"},
        {"code-13", "secret", "您拥有重复帐号，请同客服联系。"},
        {"code-14", "secret", "计费数据库出错，请同客服联系。"},
        {"code7", "secret", "未定义的错误，请重新登录。"},
        {"closer", "secret", "连接被切断。\n可能是由于服务器忙。"},
    };
    for (const Case& c : cases) {
        // The session was built with this view object, so assigning to it wipes the record without
        // replacing the object. The tick timer found below was therefore started during this
        // round's login.
        view = RecordingView();
        ASSERT_EQ(loginAs(c.user, c.password), LoginSession::Outcome::RequestSent) << c.user;
        ASSERT_TRUE(tickUntilOver()) << c.user;
        EXPECT_EQ(view.messages, std::vector<std::string>{"登录错误|" + c.text}) << c.user;
        EXPECT_EQ(view.logLines.back(), "E|错误：" + c.text) << c.user;
        EXPECT_TRUE(view.list.empty()) << c.user;
        EXPECT_TRUE(view.navigationEnabled && view.editsEnabled) << c.user;
        EXPECT_EQ(view.runningTimers, std::set<int>{LoginSession::kTickTimer}) << c.user;
        EXPECT_FALSE(session->Channel().IsOpen()) << c.user;
        EXPECT_FALSE(view.saw("advance")) << c.user;
    }
}

TEST_F(LoginSessionTest, FailedServersAreSkippedInTurnFromTheStartIndex) {
    const int live = s_server->port();
    struct Case {
        int start;
        std::vector<int> ports;         // 0: the live server
        std::vector<std::string> tried; // log lines of the attempts
        bool answered;
    };
    const int dead1 = refusedPort();
    const int dead2 = refusedPort();
    // The attempts wrap around the end of the list. Starting at 2 of 3 servers, the session tries
    // 2, then 0, then 1, and the live one in the middle answers. If all are dead, each is tried
    // once and no more.
    const Case cases[] = {
        {0, {dead1, dead2, 0}, {"0", "1", "2"}, true},
        {2, {dead1, 0, dead2}, {"2", "0", "1"}, true},
        {1, {dead1, dead2, dead1}, {"1", "2", "0"}, false},
        {0, {dead1}, {"0"}, false},
    };
    for (const Case& c : cases) {
        view = RecordingView();
        // The start index is fixed when a session is built, so each case needs a new one.
        makeSession(c.start);
        std::vector<BillingServerAddress> servers;
        for (int port : c.ports)
            servers.push_back({"127.0.0.1", port == 0 ? live : port});
        const auto outcome = session->Login(choice(servers));
        std::vector<std::string> expected;
        for (std::size_t k = 0; k < c.tried.size(); ++k) {
            expected.push_back("I|尝试连接计费服务器" + c.tried[k] + "……");
            // The warning about trying the next server belongs between two attempts; after the
            // last failure the closing error takes its place.
            if (k + 1 < c.tried.size())
                expected.push_back("W|连接失败，尝试连接下一个服务器。");
        }
        if (c.answered) {
            EXPECT_EQ(outcome, LoginSession::Outcome::RequestSent);
            expected.push_back("I|连接成功，等待回应。");
            ASSERT_TRUE(tickUntilOver());
            // Must name the server that answered, not the one the attempts started from.
            EXPECT_EQ(session->CurrentServer().port, live);
            EXPECT_TRUE(view.messages.empty());
        } else {
            // Refused connections are dealt with inside Login, so this outcome is final without a
            // single tick.
            EXPECT_EQ(outcome, LoginSession::Outcome::GaveUp);
            expected.push_back("E|无可用计费服务器或连接超时。");
            EXPECT_EQ(view.messages, std::vector<std::string>{"错误|网络连接失败..."});
            EXPECT_TRUE(view.list.empty());
            EXPECT_TRUE(view.navigationEnabled && view.editsEnabled);
            EXPECT_EQ(view.runningTimers, std::set<int>{LoginSession::kTickTimer});
        }
        EXPECT_EQ(view.logLines, expected) << "start " << c.start;
        EXPECT_EQ(askedRange, static_cast<int>(c.ports.size()));
    }
}

TEST_F(LoginSessionTest, RegionWithoutServersGivesUpAtOnce) {
    LoginChoice c = choice();
    // Cleared here because choice() would turn an empty list into the live server.
    c.servers.clear();
    EXPECT_EQ(session->Login(c), LoginSession::Outcome::GaveUp);
    EXPECT_EQ(view.logLines, std::vector<std::string>{"E|无可用计费服务器或连接超时。"});
    EXPECT_EQ(view.messages, std::vector<std::string>{"错误|网络连接失败..."});
    // The list was filled at first and emptied again when the attempt was given up.
    EXPECT_TRUE(view.saw("append"));
    EXPECT_TRUE(view.list.empty());
    EXPECT_FALSE(session->EngineReady()); // no connection was attempted
}

TEST_F(LoginSessionTest, SilentServerEndsWithTheTimeOut) {
    ASSERT_EQ(loginAs("silent"), LoginSession::Outcome::RequestSent);
    // The attempt must still be open after 300 ms, without any message: silence alone is not an
    // error until the timer fires.
    EXPECT_FALSE(tickUntilOver(300ms));
    EXPECT_TRUE(view.messages.empty());
    // Timer 100 is started with an interval of 10000. The test does not wait for it but calls
    // OnTimer itself.
    EXPECT_TRUE(view.saw("start 100/10000"));

    session->OnTimer(LoginSession::kTimeOutTimer); // the window's timer 100 fires
    EXPECT_TRUE(session->AttemptOver());
    EXPECT_EQ(view.logLines.back(), "E|连接超时，服务器无相应。");
    EXPECT_EQ(view.messages, std::vector<std::string>{"错误|服务器无响应，连接超时。"});
    EXPECT_TRUE(view.list.empty());
    EXPECT_FALSE(session->Channel().IsOpen());
    EXPECT_TRUE(view.navigationEnabled && view.editsEnabled);
    EXPECT_EQ(view.runningTimers, std::set<int>{LoginSession::kTickTimer});

    // A second firing of a stopped timer changes nothing.
    session->OnTimer(LoginSession::kTimeOutTimer);
    EXPECT_EQ(view.messages.size(), 1u);
}

TEST_F(LoginSessionTest, MalformedAnswerIsLeftToTheTimeOut) {
    ASSERT_EQ(loginAs("broken"), LoginSession::Outcome::RequestSent);
    // An answer that can't be used neither ends the attempt nor shows an error. To the user it
    // looks like a silent server, and the same time-out text closes it.
    EXPECT_FALSE(tickUntilOver(500ms));
    EXPECT_TRUE(view.messages.empty());
    session->OnTimer(LoginSession::kTimeOutTimer);
    EXPECT_EQ(view.messages, std::vector<std::string>{"错误|服务器无响应，连接超时。"});
}

TEST_F(LoginSessionTest, NoGameIdsShowsTheCreateBalloonAndKeepsTheToken) {
    // This login only puts a token and a billing number into the session, so that the second one
    // has something to keep.
    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    // Clears the record of the first login, so the checks below see the second one alone.
    view = RecordingView();
    ASSERT_EQ(loginAs("nobody"), LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    EXPECT_TRUE(view.saw("balloon create|您还没有创建《星辰》的游戏ID，因此可能不能进入游戏。"
                         "请点击此按键，并按提示信息创建游戏ID后并重新登录。"));
    EXPECT_TRUE(view.saw("clear"));
    EXPECT_TRUE(view.list.empty());
    // Both values are still those of alice, whose number 5 became 0x80000005: an answer without
    // game IDs does not replace them.
    EXPECT_STREQ(session->LoginToken(), kAliceToken);
    EXPECT_EQ(session->BillingNumber(), 0x80000005u);
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(LoginSessionTest, BillingNumberWrapsAroundWithTheOffset) {
    ASSERT_EQ(loginAs("high"), LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    // The account's 2147483648 is 0x80000000. Adding the offset of the same size gives 2^32, which
    // wraps to 0 in 32 unsigned bits.
    EXPECT_EQ(session->BillingNumber(), 0u);
    EXPECT_STREQ(session->LoginToken(), "th");
}

TEST_F(LoginSessionTest, AgreementIsAskedOncePerUserAndAgainForANewlyRegisteredGame) {
    const std::string section = "Game3";
    // The settings keep acceptance under a key made from the hash of the user name, 5 being the
    // length of "alice". That is why another user is asked separately.
    const std::string key = GetMD5("alice", 5) + "_License";

    // Declining on the second page stores nothing and starts nothing.
    view.acceptAgreement = false;
    EXPECT_EQ(loginAs("alice"), LoginSession::Outcome::AgreementDeclined);
    EXPECT_EQ(view.agreementShown, 1);
    // 99 is the default for a missing key. It has to differ from 0, because 0 is what acceptance
    // stores, as the check after the second login shows.
    EXPECT_EQ(getPrivateProfileInt(section, key, 99, settings->path()), 99);
    EXPECT_TRUE(view.runningTimers.empty());
    EXPECT_TRUE(view.list.empty());
    EXPECT_FALSE(session->EngineReady());

    view.acceptAgreement = true;
    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    // The refusal was not remembered, so the same user is asked again.
    EXPECT_EQ(view.agreementShown, 2);
    EXPECT_EQ(getPrivateProfileInt(section, key, 99, settings->path()), 0);
    ASSERT_TRUE(tickUntilOver());

    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    EXPECT_EQ(view.agreementShown, 2); // accepted before: not asked
    ASSERT_TRUE(tickUntilOver());

    registered = true; // the game's folder was registered in this run
    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    // The stored acceptance is still there, but the flag overrides it. The session then clears the
    // flag, so one registration leads to one extra question.
    EXPECT_EQ(view.agreementShown, 3);
    EXPECT_FALSE(registered);
    ASSERT_TRUE(tickUntilOver());

    // Another user name has its own acceptance.
    ASSERT_EQ(loginAs("nobody"), LoginSession::Outcome::RequestSent);
    EXPECT_EQ(view.agreementShown, 4);
    ASSERT_TRUE(tickUntilOver());
}

TEST_F(LoginSessionTest, UnusableInputIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string user;
        std::string password;
        std::string message;
    };
    // The emoji has no GBK form, so those two inputs can't be converted for the server. The long
    // password has 16 characters, which take 32 bytes in GBK.
    const Case cases[] = {
        {"", "secret", "错误|用户名不能为空"},
        {"alice", "", "错误|密码不能为空"},
        {"al😀ce", "secret", "错误|" + std::string(login_text::kUserNotGbk)},
        {"alice", "se😀cret", "错误|" + std::string(login_text::kPasswordNotGbk)},
        {"alice", "密码密码密码密码密码密码密码密码", "错误|密码过长，请重新输入。"},
    };
    for (const Case& c : cases) {
        view = RecordingView();
        EXPECT_EQ(loginAs(c.user, c.password), LoginSession::Outcome::InputRefused) << c.user;
        EXPECT_EQ(view.messages, std::vector<std::string>{c.message}) << c.user;
        // The input is checked before the agreement is shown, so nobody has to accept it for a
        // login that can't be sent.
        EXPECT_EQ(view.agreementShown, 0);
        EXPECT_TRUE(view.saw("refresh"));
        EXPECT_TRUE(view.logLines.empty());
        EXPECT_FALSE(session->EngineReady());
    }
}

TEST_F(LoginSessionTest, SequenceNumbersCountEveryRequestOfTheProcess) {
    // A server of its own, so that its log holds the requests of this test and no others.
    BillingServerProcess server(loginAccounts());
    // The count runs on through the whole process, and earlier tests may have raised it, so the
    // expected numbers are relative to this value.
    const std::int32_t before = CChannel::LoginSendCount();
    view.user = "alice";
    ASSERT_EQ(session->Login(choice({{"127.0.0.1", server.port()}})),
              LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    // The second login is refused by the server, yet its request must use up a number like an
    // accepted one.
    view.password = "wrong";
    ASSERT_EQ(session->Login(choice({{"127.0.0.1", server.port()}})),
              LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    // The server is stopped before its log is read, and both requests have been answered by then.
    server.stop();
    const std::string log = server.log();
    // The colon ends the number: without it, a search for sequence 1 would also match sequence 10.
    const auto first = log.find("sequence " + std::to_string(before) + ":");
    const auto second = log.find("sequence " + std::to_string(before + 1) + ":");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
}

TEST_F(LoginSessionTest, WizardEndingInsideTheResultShutsTheEngineDownAfterTheTick) {
    // A game whose stages end at the login: the skip-forward rule starts the game and goes
    // back to the login step while the answer is being delivered.
    std::vector<std::string> order;
    // The view claims not to be at the game-ID step, which makes the session call advance instead
    // of showing the IDs.
    view.standsAtGameIdStep = false;
    // Runs inside Tick, while the answer is being delivered. By then the channel must be closed
    // and the token set, because the game is started from here.
    view.onAdvance = [&] {
        order.push_back(session->Channel().IsOpen() ? "channel open" : "channel closed");
        order.push_back(std::string("game started with ") + session->LoginToken());
        // The engine can't be taken down beneath the running tick, so this call only requests it.
        // The context is still there on the next line and is gone once the tick has returned.
        session->ShutdownEngine();
        order.push_back(cce::Instance().Context() ? "engine still up" : "engine down");
    };
    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    ASSERT_TRUE(tickUntilOver());
    EXPECT_EQ(order, (std::vector<std::string>{"channel closed",
                                               std::string("game started with ") + kAliceToken,
                                               "engine still up"}));
    EXPECT_FALSE(session->EngineReady());
    EXPECT_FALSE(session->ShutdownPending()); // finished once the tick had returned
    EXPECT_EQ(cce::Instance().Context(), nullptr);
    EXPECT_FALSE(view.saw("game-id view"));

    // The next login starts the engine again.
    view.onAdvance = nullptr;
    ASSERT_EQ(loginAs("alice"), LoginSession::Outcome::RequestSent);
    EXPECT_TRUE(session->EngineReady());
    ASSERT_TRUE(tickUntilOver());
}

} // namespace

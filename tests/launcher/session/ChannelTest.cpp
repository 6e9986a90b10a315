// The engine and CChannel over the real transport against the reference server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "launcher/session/CChannel.h"
#include "launcher/session/Exp.h"
#include "launcher/session/cce.h"
#include "tests/launcher/session/ServerThread.h"
#include "tests/launcher/session/StderrCapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Behaves like the launcher's login channel: marks the reply as handled and keeps it.
class TestChannel : public CChannel {
public:
    // Each game ID is stored with the state at the same index, for example "Mage=-4". The two
    // counts are separate, so an ID without a state gets 99 instead of a read past the end of the
    // states. The token is copied by its length, not up to a terminating zero.
    void OnLoginResult(std::int32_t, std::int32_t result, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, const std::int32_t*, int, std::uint32_t billing) override {
        answered = true;
        ++results;
        lastResult = result;
        lastToken.assign(token, static_cast<std::size_t>(tokenLength));
        lastGameIds.clear();
        for (int i = 0; i < gameIdCount; ++i)
            lastGameIds.push_back(std::string(gameIds[i]) + "=" +
                                  std::to_string(i < stateCount ? states[i] : 99));
        lastBilling = billing;
        // Closing here means the channel goes away while its own notification is still running, so
        // the engine has to cope with that.
        if (closeOnResult)
            Close();
    }
    void OnMsg2(std::int32_t a, std::int32_t b) override {
        msg2 = std::to_string(a) + "," + std::to_string(b);
    }

    bool closeOnResult = true;
    int results = 0;
    std::int32_t lastResult = 0;
    std::string lastToken;
    std::vector<std::string> lastGameIds;
    std::uint32_t lastBilling = 0;
    std::string msg2;
};

// Drives the engine from the test's thread until the condition holds or the time is up. The
// condition is asked once more at the end, so a result brought by the last tick still counts. A
// condition that is never true turns this into ticking for a fixed time.
bool tickUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        cce::Instance().Tick();
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Waits for the connection before it sends, and uses the current send count as the sequence
// number. A failed ASSERT leaves only this helper, so the calling test goes on to its own wait.
void login(TestChannel& channel, const char* user) {
    ASSERT_GE(channel.WaitWritable(Clock::now() + 5s), 1);
    channel.SendLogin(static_cast<std::uint32_t>(CChannel::LoginSendCount()), user,
                      static_cast<int>(std::strlen(user)), "secret", 6, 3);
}

class ChannelTest : public ::testing::Test {
protected:
    // The engine has to be running before a channel can open a connection. The server is a fixture
    // member, so it exists before this and outlives TearDown.
    void SetUp() override {
        cce::Instance().Init();
        channel = new TestChannel();
    }
    // The order matters: Close takes the channel out of the pool, Release gives up the test's
    // reference, and the pool is checked before the engine shuts down. A test that leaves a
    // registration behind fails here.
    void TearDown() override {
        channel->Close();
        channel->Release();
        EXPECT_TRUE(cce::Instance().PoolEmpty());
        cce::Instance().Shutdown();
    }
    ServerThread server{ServerThread::Options{}};
    TestChannel* channel = nullptr;
};

TEST_F(ChannelTest, LoginDeliversGameIdsStatesTokenAndBillingNumber) {
    channel->Open("127.0.0.1", server.port());
    EXPECT_TRUE(channel->IsOpen());
    EXPECT_EQ(cce::Instance().Find(channel->cc.c), channel);
    // Read before the login, because sending raises the count by one.
    const std::int32_t sequence = CChannel::LoginSendCount();
    login(*channel, "alice");
    EXPECT_EQ(CChannel::LoginSendCount(), sequence + 1);
    ASSERT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s));
    EXPECT_EQ(channel->lastResult, 0);
    EXPECT_EQ(channel->lastToken, "T0K");
    EXPECT_EQ(channel->lastGameIds, (std::vector<std::string>{"\xd5\xbd\xca\xbf=0", "Mage=-4"}));
    EXPECT_EQ(channel->lastBilling, 5u);
    // The handler closed the channel when the result came in.
    EXPECT_FALSE(channel->IsOpen());
}

TEST_F(ChannelTest, Message1IsAnsweredWithMessage2) {
    channel->Open("127.0.0.1", server.port());
    ASSERT_GE(channel->WaitWritable(Clock::now() + 5s), 1);
    EXPECT_EQ(channel->SendMsg1(7, -8), 11);
    EXPECT_TRUE(tickUntil([&] { return !channel->msg2.empty(); }, 5s));
    EXPECT_EQ(channel->msg2, "7,-8");
}

TEST_F(ChannelTest, WrongPasswordAndCloseBeforeAnswerArriveOnceEach) {
    channel->Open("127.0.0.1", server.port());
    ASSERT_GE(channel->WaitWritable(Clock::now() + 5s), 1);
    channel->SendLogin(0, "alice", 5, "guess", 5, 3);
    ASSERT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s));
    // A refused login arrives through the same handler as an accepted one, told apart by its
    // result number.
    EXPECT_EQ(channel->lastResult, -11);

    // Back to zero, or the next wait would end at once on the earlier answer.
    channel->results = 0;
    channel->closeOnResult = false; // the close must come from the notification itself
    channel->Open("127.0.0.1", server.port());
    login(*channel, "closer");
    ASSERT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s));
    EXPECT_EQ(channel->lastResult, -100);
    EXPECT_FALSE(channel->IsOpen());
    // Ticks for 100 ms more, so that a second notification would have time to raise the count to
    // 2.
    tickUntil([] { return false; }, 100ms);
    EXPECT_EQ(channel->results, 1);
}

TEST_F(ChannelTest, OpenOnAnOpenChannelReplacesTheConnection) {
    StderrCapture capture;
    channel->Open("127.0.0.1", server.port());
    // A copy is needed because the second Open overwrites the channel's own connection value.
    const conn_t first = channel->cc;
    channel->Open("127.0.0.1", server.port());
    // The serial tells the connections apart even if both were to use the same address.
    EXPECT_NE(channel->cc.serial, first.serial);
    EXPECT_FALSE(tp_conn_is_valid(first));
    EXPECT_EQ(cce::Instance().Find(channel->cc.c), channel);
    EXPECT_NE(capture.text().find("WARNING: CChannel already opened!\n"), std::string::npos);
    // The new connection works.
    login(*channel, "alice");
    EXPECT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s));
}

TEST_F(ChannelTest, CloseTwiceAndLateCloseNotificationOnlyTrace) {
    StderrCapture capture;
    channel->Close(); // closed: nothing happens
    channel->Open("127.0.0.1", server.port());
    ASSERT_GE(channel->WaitWritable(Clock::now() + 5s), 1);
    // Kept so that the transport can still be asked about this connection after the channel has
    // let go of it.
    const conn_t old = channel->cc;
    channel->Close();
    channel->Close();
    // The connection ends some ticks after Close. By then no channel is registered for it, so the
    // notification finds nobody: it leaves a warning and no login result.
    EXPECT_TRUE(tickUntil([&] { return !tp_conn_is_valid(old); }, 3s));
    EXPECT_EQ(channel->results, 0);
    EXPECT_NE(capture.text().find("WARNING: Channel Not Found!\n"), std::string::npos);
}

TEST_F(ChannelTest, PeerCloseAfterTheAnswerIsNotReported) {
    ServerThread quick{ServerThread::Options{false, 1}}; // drops idle clients after 1 s
    // The channel stays open after the answer, so the server is the side that closes.
    channel->closeOnResult = false;
    channel->Open("127.0.0.1", quick.port());
    login(*channel, "alice");
    ASSERT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s));
    const conn_t cc = channel->cc;
    EXPECT_TRUE(tickUntil([&] { return !tp_conn_is_valid(cc); }, 5s));
    // Still one result: a lost connection is reported as -100 only while the answer is
    // outstanding.
    EXPECT_EQ(channel->results, 1);
}

TEST_F(ChannelTest, WaitWritableReportsReadyLostAndDeadline) {
    channel->Open("127.0.0.1", server.port());
    ASSERT_GE(channel->WaitWritable(Clock::now() + 5s), 1);
    const auto start = Clock::now();
    // The deadline is already reached, yet a usable connection must win over it.
    EXPECT_GE(channel->WaitWritable(Clock::now()), 1); // already usable: at once
    EXPECT_LT(Clock::now() - start, 50ms);

    SilentListener silent;
    channel->Open("127.0.0.1", silent.port());
    const auto waitStart = Clock::now();
    // This connection becomes neither usable nor lost, so the wait takes its full 300 ms and
    // returns 0. A positive result means usable, a negative one lost.
    EXPECT_EQ(channel->WaitWritable(Clock::now() + 300ms), 0);
    EXPECT_GE(Clock::now() - waitStart, 300ms);
    channel->Close();

    ServerThread refusing{ServerThread::Options{true, 30}};
    channel->Open("127.0.0.1", refusing.port());
    EXPECT_LT(channel->WaitWritable(Clock::now() + 5s), 0);
    // The loss alone makes the channel count as closed, before any call to Close.
    EXPECT_FALSE(channel->IsOpen());
    channel->Close(); // forgets the connection the transport released on its own
    EXPECT_TRUE(cce::Instance().PoolEmpty());
}

TEST_F(ChannelTest, FailedConnectThrowsAndLeavesTheChannelClosed) {
    // Borrows a port number from a listener that is destroyed at the end of the block, which gives
    // a port where the connection attempt is refused.
    std::uint16_t port = 0;
    {
        SilentListener gone;
        port = gone.port();
    } // closed: nothing listens there now
    StderrCapture capture;
    try {
        channel->Open("127.0.0.1", port);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const cdll::Exp& e) {
        EXPECT_EQ(e.Utf8(), "connect exp()!");
    }
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_NE(capture.text().find("ERROR: connection cannot create\n"), std::string::npos);
}

TEST_F(ChannelTest, UnregisterOfAMissingChannelThrows) {
    channel->Open("127.0.0.1", server.port());
    // Takes the channel out of the pool while its connection stays open, so the second call has
    // nothing to remove and must throw.
    cce::Instance().Unregister(channel);
    StderrCapture capture;
    try {
        cce::Instance().Unregister(channel);
        ADD_FAILURE() << "no exception";
    } catch (const cdll::Exp& e) {
        EXPECT_EQ(e.Utf8(), "CChannel not in pool");
    }
    EXPECT_NE(capture.text().find("ERROR: CChannel Is Not In Pool While It Should be\n"),
              std::string::npos);
    // Puts the channel back, so that TearDown closes it in the state Open had left it.
    cce::Instance().Register(channel);
}

// Runs without the fixture because it needs the engine before Init. Tick has to be harmless there
// and again after Shutdown, when the context is null. The second round shows that Init after
// Shutdown gives a context that carries connections and their notifications.
TEST(Engine, TickBeforeInitAndRestartGiveAFreshContext) {
    cce& engine = cce::Instance();
    engine.Tick();
    ServerThread server{ServerThread::Options{}};
    for (int round = 0; round < 2; ++round) {
        engine.Init();
        ASSERT_NE(engine.Context(), nullptr);
        auto* channel = new TestChannel();
        channel->closeOnResult = false;
        channel->Open("127.0.0.1", server.port());
        login(*channel, "closer");
        // The first connection on the new context carries the close notification.
        EXPECT_TRUE(tickUntil([&] { return channel->results > 0; }, 5s)) << round;
        EXPECT_EQ(channel->lastResult, -100);
        // No Close is needed first: the lost connection has already closed the channel.
        channel->Release();
        engine.Shutdown();
        EXPECT_EQ(engine.Context(), nullptr);
        engine.Tick();
    }
}

} // namespace

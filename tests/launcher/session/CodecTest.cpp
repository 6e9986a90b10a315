// Message layouts of the billing codec, checked against bytes written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/session/BillingCodec.h"
#include "launcher/session/CChannel.h"

namespace {

// Writes the most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
std::string be32(std::uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
    return s;
}

// One length byte, then the text, so "tok" takes four bytes. The single length byte limits the
// text to 255 bytes.
std::string bytes(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}

// The leading byte counts entries, not bytes: {9, 9} gives 2 followed by eight bytes, nine in all.
std::string u32List(const std::vector<std::uint32_t>& values) {
    std::string s(1, static_cast<char>(values.size()));
    for (std::uint32_t v : values)
        s += be32(v);
    return s;
}

// A count of names, then each name with its own length byte.
std::string nameList(const std::vector<std::string>& names) {
    std::string s(1, static_cast<char>(names.size()));
    for (const std::string& n : names)
        s += bytes(n);
    return s;
}

// Builds a whole type 11 message in wire order. The list {9, 9} between the names and the states
// is never delivered: no expected event holds a 9, so the decoder has to step over it to reach the
// states. The 77 and the 5 do come back, as the first number and the third list.
std::string loginResult(std::uint32_t result, const std::string& token,
                        const std::vector<std::string>& names,
                        const std::vector<std::uint32_t>& states, std::uint32_t billing) {
    return std::string("\x0b") + be32(77) + be32(result) + bytes(token) + nameList(names) +
           u32List({9, 9}) + u32List(states) + u32List({5}) + be32(billing);
}

TEST(LoginRequestEncoding, SixteenByteNameAndPasswordGiveFortyThreeBytes) {
    char buf[kLoginRequestMaxSize];
    const int n = EncodeLoginRequest(buf, sizeof buf, 3, "abcdefghijklmnop", 16, "0123456789ABCDEF",
                                     16, 0x01020304);
    // 1 type byte, 4 for the sequence, 17 each for name and password with their length bytes, and
    // 4 for the last number: 43.
    ASSERT_EQ(n, 43);
    EXPECT_EQ(std::string(buf, 43), std::string("\x0a") + be32(3) + bytes("abcdefghijklmnop") +
                                        bytes("0123456789ABCDEF") + be32(0x01020304));
}

// Three limits apply together. A name may have 40 bytes and a password 30, which is why 16/31
// fails although it would need only 58 bytes. The whole message may have 79: 40/28 gives 11 + 68 =
// 79 and passes, while 40/29 would give 80 and fails. Two empty texts leave the 11 fixed bytes.
TEST(LoginRequestEncoding, LimitsOfNamePasswordAndWholeMessage) {
    const std::string longText(41, 'x');
    const struct {
        int user;
        int password;
        int expected;
    } cases[] = {
        {41, 1, TP_EFULL}, {40, 30, TP_EFULL}, {40, 29, TP_EFULL}, {16, 31, TP_EFULL},
        {40, 28, 79},      {0, 0, 11},         {1, 30, 42},
    };
    for (const auto& c : cases) {
        char buf[kLoginRequestMaxSize];
        EXPECT_EQ(EncodeLoginRequest(buf, sizeof buf, 0, longText.data(), c.user, longText.data(),
                                     c.password, 1),
                  c.expected)
            << c.user << "/" << c.password;
    }
}

// The first call has no connection to send on, the second also has a name one byte too long. Both
// fail, and both still raise the count that the login code uses for sequence numbers.
TEST(LoginRequestEncoding, EveryAttemptCountsEvenWhenNothingCanBeSent) {
    const std::int32_t before = CChannel::LoginSendCount();
    EXPECT_LT(SendLoginMessage(conn_t{nullptr, 0}, 0, "a", 1, "b", 1, 1), 0);
    EXPECT_LT(SendLoginMessage(conn_t{nullptr, 0}, 0, std::string(41, 'a').data(), 41, "b", 1, 1),
              0);
    EXPECT_EQ(CChannel::LoginSendCount(), before + 2);
}

TEST(Msg1Encoding, TypeAndTwoBigEndianValues) {
    char buf[kMsg1Size];
    ASSERT_EQ(EncodeMsg1(buf, sizeof buf, 1, -2), 9);
    // The negative value travels as its two's complement, so -2 becomes 0xFFFFFFFE.
    EXPECT_EQ(std::string(buf, 9), std::string("\x01") + be32(1) + be32(0xFFFFFFFEu));
}

// Remembers what the codec delivered.
class RecordingChannel : public CChannel {
public:
    void OnError(std::int32_t code) override { events.push_back("error " + std::to_string(code)); }
    void OnMsg2(std::int32_t a, std::int32_t b) override {
        events.push_back("msg2 " + std::to_string(a) + " " + std::to_string(b));
    }
    // Writes the whole call as one line of text, so a case can compare everything at once. The
    // bars stay even when a list is empty, which shows which list an entry came from. States print
    // as signed numbers and the billing number as unsigned: 0xFFFFFFFC reads -4, 0x80000005 reads
    // 2147483653.
    void OnLoginResult(std::int32_t first, std::int32_t result, const char* token, int tokenLength,
                       const char* const* gameIds, int gameIdCount, const std::int32_t* states,
                       int stateCount, const std::int32_t* third, int thirdCount,
                       std::uint32_t billing) override {
        std::string e = "login " + std::to_string(first) + " " + std::to_string(result) + " [" +
                        std::string(token, static_cast<std::size_t>(tokenLength)) + "]";
        // Appended piece by piece: GCC 12 warns wrongly about "text" + std::string at -O3.
        for (int i = 0; i < gameIdCount; ++i)
            e.append(" ").append(gameIds[i]);
        e += " |";
        for (int i = 0; i < stateCount; ++i)
            e.append(" ").append(std::to_string(states[i]));
        e += " |";
        for (int i = 0; i < thirdCount; ++i)
            e.append(" ").append(std::to_string(third[i]));
        e.append(" | ").append(std::to_string(billing));
        events.push_back(e);
    }
    std::vector<std::string> events;
};

// The finder functions receive only the connection, so the channel reaches them through this
// global. Each test sets it and clears it again after its Release.
RecordingChannel* g_channel = nullptr;
// Hands out the channel without adding a reference. The tests' count of 1 after dispatch therefore
// shows that dispatch gives back any reference it takes.
CChannel* findRecording(tp_conn_rec*) {
    return g_channel;
}
CChannel* findNothing(tp_conn_rec*) {
    return nullptr;
}

TEST(RecordDispatch, MessagesReachTheRightHandler) {
    const std::string fullLogin =
        loginResult(0, "tok", {"战士", "Mage"}, {0, 0xFFFFFFFCu}, 0x80000005u);
    // The largest token and name that are accepted, 32 and 39 bytes. One byte more in either gives
    // error -2 below.
    const std::string full40Token =
        loginResult(0, std::string(32, 't'), {std::string(39, 'n')}, {}, 1);
    // An empty expected list means total silence, with no error either. That is the rule for
    // records that end too early, while fields over a limit, a reserved prefix and unknown types
    // each report an error. The count 65 (0x41) is refused although no names follow it. Cutting 12
    // bytes from the full login removes the billing number (4), the third list (5) and three bytes
    // of the last state.
    const struct {
        const char* what;
        std::string record;
        std::vector<std::string> expected;
    } cases[] = {
        {"empty record", "", {}},
        {"unknown type", "\x03", {"error -65"}},
        {"type 0", std::string(1, '\0'), {"error -65"}},
        {"message 2", std::string("\x02") + be32(1) + be32(0xFFFFFFFFu), {"msg2 1 -1"}},
        {"message 2 cut short", std::string("\x02") + be32(1) + "\x00\x00", {}},
        {"login result", fullLogin, {"login 77 0 [tok] 战士 Mage | 0 -4 | 5 | 2147483653"}},
        {"largest fields",
         full40Token,
         {"login 77 0 [" + std::string(32, 't') + "] " + std::string(39, 'n') + " | | 5 | 1"}},
        {"no game IDs, empty lists",
         std::string("\x0b") + be32(0) + be32(0xFFFFFFF5u) + bytes("") + nameList({}) +
             u32List({}) + u32List({}) + u32List({}) + be32(0),
         {"login 0 -11 [] | | | 0"}},
        {"33-byte token", loginResult(0, std::string(33, 't'), {}, {}, 0), {"error -2"}},
        {"40-byte game ID", loginResult(0, "", {std::string(40, 'n')}, {0}, 0), {"error -2"}},
        {"65 game IDs", std::string("\x0b") + be32(0) + be32(0) + bytes("") + "\x41", {"error -2"}},
        {"65 states",
         std::string("\x0b") + be32(0) + be32(0) + bytes("") + nameList({}) + u32List({}) +
             u32List(std::vector<std::uint32_t>(65, 0)) + u32List({}) + be32(0),
         {"error -2"}},
        {"reserved prefix", std::string("\x0b") + be32(0) + be32(0) + "\xff", {"error -26"}},
        {"last field missing", fullLogin.substr(0, fullLogin.size() - 4), {}},
        {"list cut short", fullLogin.substr(0, fullLogin.size() - 12), {}},
    };
    for (const auto& c : cases) {
        // A new channel for each case keeps events from one record out of the next comparison.
        g_channel = new RecordingChannel();
        DispatchRecord(nullptr, c.record.data(), static_cast<int>(c.record.size()), findRecording);
        EXPECT_EQ(g_channel->events, c.expected) << c.what;
        EXPECT_EQ(g_channel->RefCount(), 1) << c.what;
        g_channel->Release();
        g_channel = nullptr;
    }
}

// A channel exists, but the connection the records came on is not its own: nothing reaches
// it, and nothing holds on to it.
TEST(RecordDispatch, MessagesForUnknownConnectionsAreDropped) {
    g_channel = new RecordingChannel();
    const std::string login = loginResult(0, "tok", {"a"}, {0}, 1);
    DispatchRecord(nullptr, login.data(), static_cast<int>(login.size()), findNothing);
    // An unknown type would normally report error -65. Without a channel there is nobody to tell,
    // so even that is dropped.
    DispatchRecord(nullptr, "\x03", 1, findNothing);
    EXPECT_TRUE(g_channel->events.empty());
    EXPECT_EQ(g_channel->RefCount(), 1);
    g_channel->Release();
    g_channel = nullptr;
}

} // namespace

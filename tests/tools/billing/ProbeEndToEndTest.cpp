// The probe program against a real billing-server process on loopback.
#include <gtest/gtest.h>

#include "tests/tools/billing/BillingServerProcess.h"

namespace {

constexpr int kGameCode = 3;

// Options come before the positional arguments: address, port, user, password, game code. `input`
// becomes the probe's standard input, which matters when the password is given as "-".
ChildResult probe(const BillingServerProcess& server, const std::string& user,
                  const std::string& password, const std::vector<std::string>& options = {},
                  const std::string& input = "") {
    std::vector<std::string> command = {billingProbePath()};
    command.insert(command.end(), options.begin(), options.end());
    for (const std::string& a :
         {std::string("127.0.0.1"), server.portText(), user, password, std::to_string(kGameCode)})
        command.push_back(a);
    return runChild(command, {}, input);
}

// One server process serves the whole suite, which saves a start per test. The tests may run in
// any order, so none may leave the server in a state that another would notice.
class ProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new BillingServerProcess(standardAccounts()); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    static BillingServerProcess* s_server;
};
BillingServerProcess* ProbeTest::s_server = nullptr;

TEST_F(ProbeTest, SuccessfulLoginListsGameIdsTokenAndBillingNumber) {
    const ChildResult r = probe(*s_server, "alice", "secret");
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    // The full text is compared, so the order of the lines counts as well: result, token, one line
    // per game id with its number after a tab, then the billing number.
    EXPECT_EQ(r.standardOutput, "result=0\n"
                                "token=tok-alice-0123456789\n"
                                "gameid=战士\t0\n"
                                "gameid=Mage\t-4\n"
                                "gameid=Lent Out\t-3\n"
                                "gameid=Odd\t7\n"
                                "billing=5\n");
    EXPECT_EQ(r.standardError.find("secret"), std::string::npos);
}

TEST_F(ProbeTest, AccountWithoutGameIdsAndHighBillingNumber) {
    const ChildResult r = probe(*s_server, "nobody", "secret");
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    // 2147483648 is one more than the largest signed 32-bit number, so this fails if the billing
    // number is printed as signed. Without game ids there is no gameid line at all.
    EXPECT_EQ(r.standardOutput, "result=0\ntoken=t0\nbilling=2147483648\n");
}

TEST_F(ProbeTest, EachResultCodeIsReported) {
    struct Case {
        std::string user;
        std::string password;
        int result;
    };
    // An unknown user gets the same -11 as a wrong password, so the answer does not tell which
    // names exist. The row with 7 shows that a positive code is passed through too.
    const Case cases[] = {
        {"code-1", "secret", -1},   {"code-2", "secret", -2},   {"code-3", "secret", -3},
        {"code-12", "secret", -12}, {"code-13", "secret", -13}, {"code-14", "secret", -14},
        {"code7", "secret", 7},     {"alice", "wrong", -11},    {"stranger", "secret", -11}};
    for (const Case& c : cases) {
        const ChildResult r = probe(*s_server, c.user, c.password);
        // A refused login still exits with 0: the exit code says that a result was obtained, and
        // the first output line says which.
        EXPECT_EQ(r.exitCode, 0) << c.user << ": " << r.standardError;
        EXPECT_EQ(r.standardOutput.substr(0, r.standardOutput.find('\n')),
                  "result=" + std::to_string(c.result))
            << c.user;
    }
}

TEST_F(ProbeTest, PasswordFromStandardInputIsNeverEchoed) {
    const ChildResult r = probe(*s_server, "alice", "-", {}, "secret\n");
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    // rfind with position 0 can match only at the very start, so this is a "starts with" check.
    EXPECT_EQ(r.standardOutput.rfind("result=0\n", 0), 0u);
    EXPECT_EQ(r.standardOutput.find("secret"), std::string::npos);
    EXPECT_EQ(r.standardError.find("secret"), std::string::npos);
}

TEST_F(ProbeTest, SilentServerEndsInTimeOut) {
    const ChildResult r = probe(*s_server, "silent", "secret", {"--timeout-ms", "1200"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.standardOutput, "");
    // The lower bound shows that the probe really waited, and did not give up early for another
    // reason.
    EXPECT_GE(r.elapsed.count(), 1200);
    EXPECT_NE(r.standardError.find("time-out"), std::string::npos) << r.standardError;
}

TEST_F(ProbeTest, CloseBeforeAnswerIsResultMinus100) {
    const ChildResult r = probe(*s_server, "closer", "secret");
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    // A connection closed before the answer counts as a result of its own, with exit code 0,
    // unlike the time-out above, which exits with 2 and prints nothing.
    EXPECT_EQ(r.standardOutput.rfind("result=-100\n", 0), 0u) << r.standardOutput;
}

TEST_F(ProbeTest, MalformedAnswerIsIgnoredUntilTimeOut) {
    const ChildResult r = probe(*s_server, "broken", "secret", {"--timeout-ms", "1200"});
    // A malformed answer must look just like silence: no output, the full wait and exit code 2.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_GE(r.elapsed.count(), 1200);
}

TEST(ProbeNoServer, RefusedKeyExchangeGivesNoAnswerAtOnce) {
    BillingServerProcess::Options options;
    options.refuseKeyExchange = true;
    BillingServerProcess server(standardAccounts(), options);
    // The time-out of 8000 ms lies well above the 5000 ms allowed below, so a probe that sat it
    // out cannot pass.
    const ChildResult r = probe(server, "alice", "secret", {"--timeout-ms", "8000"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_LT(r.elapsed.count(), 5000) << "a refusal must not wait for the time-out";
    EXPECT_NE(r.standardError.find("key exchange"), std::string::npos) << r.standardError;
}

TEST(ProbeNoServer, NothingListeningGivesNoAnswer) {
    int port = 0;
    {
        // A server is started just to learn a port number that was usable a moment ago; the end of
        // the block stops it.
        BillingServerProcess server("");
        port = server.port();
    } // stopped: nothing listens there now
    // The helper needs a running server to take the port from, so the command is spelled out here.
    const ChildResult r =
        runChild({billingProbePath(), "127.0.0.1", std::to_string(port), "alice", "secret", "3"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.standardError.find("cannot connect"), std::string::npos) << r.standardError;
}

TEST(ProbeUsage, BadArgumentsExitWithOne) {
    // In order: no arguments, no game code, a port that is no number, a port above 65535, a game
    // code that is no number, a time-out of zero, a user name of 41 characters and a password of
    // 31. Exit code 1 sets these apart from the 2 of a probe that got no answer.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"127.0.0.1", "7000", "alice", "secret"},
        {"127.0.0.1", "port", "alice", "secret", "3"},
        {"127.0.0.1", "70000", "alice", "secret", "3"},
        {"127.0.0.1", "7000", "alice", "secret", "x3"},
        {"--timeout-ms", "0", "127.0.0.1", "7000", "alice", "secret", "3"},
        {"127.0.0.1", "7000", std::string(41, 'a'), "secret", "3"},
        {"127.0.0.1", "7000", "alice", std::string(31, 'p'), "3"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> command = {billingProbePath()};
        command.insert(command.end(), args.begin(), args.end());
        const ChildResult r = runChild(command);
        EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args);
        EXPECT_NE(r.standardError.find("usage"), std::string::npos);
    }
}

} // namespace

// billing-probe runs the launcher's login flow: what only the probe program shows.
#include <gtest/gtest.h>

#include "tests/tools/billing/BillingServerProcess.h"

namespace {

// The password argument is "-" here, and the secret is handed to the child as "secret\n" after the
// environment list.
TEST(ProbeProgram, FirstRequestOfTheProcessCarriesSequenceZero) {
    BillingServerProcess server(standardAccounts());
    const ChildResult r = runChild(
        {billingProbePath(), "127.0.0.1", server.portText(), "alice", "-", "3"}, {}, "secret\n");
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    server.stop();
    EXPECT_NE(server.log().find("login user 'alice' game 3 sequence 0:"), std::string::npos)
        << server.log();
}

TEST(ProbeProgram, TextGbkCannotCarryIsRefusedBeforeConnecting) {
    // Each pair spoils one field with an emoji, which GBK has no code for, so user and password
    // are both seen to be checked.
    for (const auto& [user, password] :
         {std::pair<std::string, std::string>{"al😀ce", "secret"}, {"alice", "pass😀"}}) {
        // The test starts no server, so an error text that names GBK shows that the conversion
        // failed before any connection was tried.
        const ChildResult r = runChild({billingProbePath(), "127.0.0.1", "9", user, password, "3"});
        EXPECT_EQ(r.exitCode, 1) << user;
        EXPECT_NE(r.standardError.find("GBK"), std::string::npos) << r.standardError;
        EXPECT_NE(r.standardError.find("usage"), std::string::npos) << r.standardError;
    }
}

} // namespace

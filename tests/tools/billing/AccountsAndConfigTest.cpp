// The accounts file, password hashes, the --set-account command and the shipped
// configuration.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/ServerConfig.h"

namespace {

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
    const std::string a = makePasswordHash("secret", 1000);
    const std::string b = makePasswordHash("secret", 1000);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_TRUE(verifyPassword("secret", a));
    EXPECT_TRUE(verifyPassword("secret", b));
    EXPECT_FALSE(verifyPassword("Secret", a));
    EXPECT_FALSE(verifyPassword("", a));
    for (const char* bad : {"", "secret", "pbkdf2-sha256:0:00:00", "pbkdf2-sha256:10:zz:00",
                            "md5:10:00:00", "pbkdf2-sha256:10:00"})
        EXPECT_FALSE(verifyPassword("secret", bad)) << bad;
}

TEST(AccountStore, ReadsEveryFieldAndRoundTrips) {
    const std::string text = accountSection("alice", "secret",
                                            "result = -12\nbehaviour = silent\ntoken = abc\n"
                                            "billing = 4294967295\ngameid = 战士 -4\n"
                                            "gameid = Two Words 0\n");
    const AccountStore store = AccountStore::parse(text, "accounts");
    const Account* a = store.find("alice");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->result, -12);
    EXPECT_EQ(a->behaviour, AccountBehaviour::Silent);
    EXPECT_EQ(a->token, "abc");
    EXPECT_EQ(a->billing, 4294967295u);
    ASSERT_EQ(a->gameIds.size(), 2u);
    EXPECT_EQ(a->gameIds[0].name, "战士");
    EXPECT_EQ(a->gameIds[0].state, -4);
    EXPECT_EQ(a->gameIds[1].name, "Two Words");
    const AccountStore again = AccountStore::parse(store.serialize(), "again");
    EXPECT_EQ(again.serialize(), store.serialize());
}

TEST(AccountStore, RejectsBadFilesWithTheLineNumber) {
    const std::string hash = makePasswordHash("x", 1);
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"[a]\npassword = secret\n", "accounts:2: password must be a hash"},
        {"[a]\n", "has no password line"},
        {"password = " + hash + "\n", "accounts:1: a setting before"},
        {"[a]\npassword = " + hash + "\nresult = x\n", "accounts:3: result"},
        {"[a]\npassword = " + hash + "\ntoken = " + std::string(33, 't') + "\n", "token longer"},
        {"[a]\npassword = " + hash + "\ngameid = " + std::string(40, 'g') + " 0\n", "1 to 39"},
        {"[a]\npassword = " + hash + "\ngameid = name\n", "gameid needs"},
        {"[a]\npassword = " + hash + "\nbehaviour = loud\n", "behaviour must"},
        {"[a]\npassword = " + hash + "\n[a]\npassword = " + hash + "\n", "appears twice"},
        {"[" + std::string(41, 'u') + "]\n", "longer than 40 bytes"},
    };
    for (const auto& c : cases) {
        try {
            AccountStore::parse(c.text, "accounts");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

TEST(SetAccountCommand, AddsAndChangesAccountsWithoutStoringThePassword) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    RunResult r = runProgram(billingServerPath(),
                             {"--accounts", file, "--set-account", "玩家", "--iterations", "1000"},
                             "first-pass\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Hand-edited fields survive a password change.
    writeFile(file, readFile(file) + "gameid = Hero 0\n");
    r = runProgram(billingServerPath(),
                   {"--accounts", file, "--set-account", "玩家", "--iterations", "1000"},
                   "second-pass\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = readFile(file);
    EXPECT_EQ(text.find("first-pass"), std::string::npos);
    EXPECT_EQ(text.find("second-pass"), std::string::npos);
    const AccountStore store = AccountStore::load(file);
    const Account* a = store.find("玩家");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->gameIds.size(), 1u);
    EXPECT_FALSE(verifyPassword("first-pass", a->passwordHash));
    // The password is hashed as the client sends it: in GBK.
    EXPECT_TRUE(verifyPassword("second-pass", a->passwordHash));

    // And a login with it works end to end.
    BillingServerProcess server(text);
    const RunResult probe = runProgram(
        billingProbePath(), {"127.0.0.1", server.portText(), "玩家", "second-pass", "1"});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("gameid=Hero\t0\n"), std::string::npos) << probe.out;
}

TEST(SetAccountCommand, RefusesBadInput) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    EXPECT_EQ(
        runProgram(billingServerPath(), {"--accounts", file, "--set-account", "a"}, "\n").exitCode,
        1);
    EXPECT_EQ(runProgram(billingServerPath(), {"--accounts", file, "--set-account", "a"},
                         std::string(31, 'p') + "\n")
                  .exitCode,
              1);
    EXPECT_EQ(runProgram(billingServerPath(), {"--accounts", file, "--set-account", "[x]"}, "p\n")
                  .exitCode,
              1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(runProgram(billingServerPath(), {"--port", "1"}).exitCode, 1);
}

TEST(ServerConfig, ShippedConfigurationOffersOakleyGroupTwo) {
    const ServerConfig config = ServerConfig::load(shippedServerConfigPath());
    EXPECT_EQ(config.generatorHex, "2");
    BIGNUM* published = BN_get_rfc2409_prime_1024(nullptr);
    char* text = BN_bn2hex(published);
    EXPECT_EQ(config.primeHex, text);
    OPENSSL_free(text);
    BN_free(published);
    EXPECT_EQ(config.listenAddress, "127.0.0.1");
    EXPECT_FALSE(config.refuseKeyExchange);
}

TEST(ServerConfig, RejectsBadValues) {
    for (const char* text :
         {"port = 70000\nprime = 17\naccounts = a\n", "prime = 12xz\naccounts = a\n",
          "accounts = a\n", "prime = 17\n", "prime = 17\naccounts = a\nkey_exchange = maybe\n",
          "prime = 17\naccounts = a\nfrobnicate = 1\n"}) {
        EXPECT_THROW(ServerConfig::parse(text, "conf", "."), std::runtime_error) << text;
    }
}

TEST(ServerConfig, ServerRefusesAPrimeThatIsNotASafe1024BitPrime) {
    TempDir dir;
    writeFile(dir / "accounts.conf", "");
    writeFile(dir / "server.conf",
              "port = 0\naccounts = accounts.conf\nprime = " + std::string(256, 'F') + "\n");
    const RunResult r =
        runProgram(billingServerPath(), {"--config", (dir / "server.conf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("safe prime"), std::string::npos) << r.err;
}

} // namespace

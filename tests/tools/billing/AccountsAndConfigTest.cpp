// The accounts file, password hashes, the --set-account command and the shipped
// configuration.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <openssl/bn.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"
#include "tests/tools/billing/RawBillingClient.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsFileEdit.h"
#include "tools/billing-server/PasswordHash.h"
#include "tools/billing-server/PostgresConnection.h"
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
    ChildResult r = runChild(
        {billingServerPath(), "--accounts", file, "--set-account", "玩家", "--iterations", "1000"},
        {}, "first-pass\n");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    // Hand-edited fields survive a password change.
    writeFile(file, readFile(file) + "gameid = Hero 0\n");
    r = runChild(
        {billingServerPath(), "--accounts", file, "--set-account", "玩家", "--iterations", "1000"},
        {}, "second-pass\n");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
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
    const ChildResult probe =
        runChild({billingProbePath(), "127.0.0.1", server.portText(), "玩家", "second-pass", "1"});
    EXPECT_EQ(probe.exitCode, 0) << probe.standardError;
    EXPECT_NE(probe.standardOutput.find("gameid=Hero\t0\n"), std::string::npos)
        << probe.standardOutput;
}

TEST(SetAccountCommand, RefusesBadInput) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    EXPECT_EQ(runChild({billingServerPath(), "--accounts", file, "--set-account", "a"}, {}, "\n")
                  .exitCode,
              1);
    EXPECT_EQ(runChild({billingServerPath(), "--accounts", file, "--set-account", "a"}, {},
                       std::string(31, 'p') + "\n")
                  .exitCode,
              1);
    EXPECT_EQ(runChild({billingServerPath(), "--accounts", file, "--set-account", "[x]"}, {}, "p\n")
                  .exitCode,
              1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(runChild({billingServerPath(), "--port", "1"}).exitCode, 1);
}

mode_t fileMode(const std::string& file) {
    struct stat info {};
    return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What an operator writes by hand: comments, blank lines, accounts in an order of their own.
std::string handWrittenAccounts() {
    return "# Test accounts for the QA team\n"
           "; ask Li before changing zoe\n\n" +
           accountSection("zoe", "old", "# suspended until March\nresult = -12\n") +
           accountSection("adam", "old", "billing = 9\n");
}

TEST(SetAccountCommand, ChangesOnlyThePasswordLineAndKeepsTheFileMode) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    const std::string original = handWrittenAccounts();
    writeFile(file, original);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const auto setAccount = [&](const std::string& user, const std::string& password) {
        return runChild({billingServerPath(), "--accounts", file, "--set-account", user,
                         "--iterations", "1000"},
                        {}, password + "\n");
    };

    ChildResult r = setAccount("zoe", "new-pass");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    const std::string changed = readFile(file);
    EXPECT_EQ(fileMode(file), 0640u);
    // Line by line: only zoe's password line differs.
    std::istringstream before(original), after(changed);
    std::string a, b;
    int differing = 0;
    while (std::getline(before, a) && std::getline(after, b)) {
        if (a != b) {
            ++differing;
            EXPECT_EQ(a.rfind("password = ", 0), 0u) << a;
        }
    }
    EXPECT_EQ(differing, 1);
    EXPECT_EQ(changed.size(), original.size());
    const AccountStore store = AccountStore::parse(changed, file);
    EXPECT_TRUE(verifyPassword("new-pass", store.find("zoe")->passwordHash));
    EXPECT_TRUE(verifyPassword("old", store.find("adam")->passwordHash));

    // A new account goes to the end; everything before it stays.
    r = setAccount("carol", "pw");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(readFile(file).rfind(changed, 0), 0u);
    EXPECT_NE(readFile(file).find("\n[carol]\npassword = "), std::string::npos);
    EXPECT_EQ(fileMode(file), 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    // A file the tool creates holds password hashes: only its owner may read it.
    const std::string fresh = (dir / "fresh.conf").string();
    r = runChild(
        {billingServerPath(), "--accounts", fresh, "--set-account", "bob", "--iterations", "1000"},
        {}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(fileMode(fresh), 0600u);
}

TEST(SetAccountCommand, LeavesABrokenFileAlone) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    const std::string broken = handWrittenAccounts() + "colour = blue\n";
    writeFile(file, broken);
    const ChildResult r = runChild(
        {billingServerPath(), "--accounts", file, "--set-account", "zoe", "--iterations", "1000"},
        {}, "pw\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.standardError.find("unknown key 'colour'"), std::string::npos) << r.standardError;
    EXPECT_EQ(readFile(file), broken);
}

TEST(AccountsFileEdit, ReplacesThePasswordLineOfTheRightAccountOnly) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        // Line endings and indentation stay; the other account's line is not touched.
        {"[bob]\r\npassword = B\r\n[amy]\r\n  password = A\r\nresult = 0\r\n",
         "[bob]\r\npassword = B\r\n[amy]\r\n  password = NEW\r\nresult = 0\r\n"},
        // A commented-out password line is a comment.
        {"[amy]\n# password = old one\npassword = A\n",
         "[amy]\n# password = old one\npassword = NEW\n"},
        // The last line without a line feed.
        {"[amy]\npassword = A", "[amy]\npassword = NEW"},
        // A new account after a file that lacks its last line feed.
        {"[bob]\npassword = B", "[bob]\npassword = B\n\n[amy]\npassword = NEW\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withAccountPassword(c.text, "amy", "NEW"), c.expected) << c.text;
}

TEST(SetAccountCommand, RefusesTextsThatGbkCannotHold) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    const struct {
        std::string user;
        std::string password;
    } cases[] = {
        {"😀", "secret"},
        {"player😀", "secret"},
        {"player", "pass😀"},
        {"player", "pass\xff"}, // not even UTF-8
    };
    for (const auto& c : cases) {
        const ChildResult r = runChild({billingServerPath(), "--accounts", file, "--set-account",
                                        c.user, "--iterations", "1000"},
                                       {}, c.password + "\n");
        EXPECT_EQ(r.exitCode, 1) << c.user << " " << c.password;
        EXPECT_NE(r.standardError.find("cannot be written in GBK"), std::string::npos)
            << r.standardError;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    // Nor does the server take such a name from a hand-edited file.
    try {
        AccountStore::parse(accountSection("a😀", "secret", ""), "accounts");
        ADD_FAILURE() << "accepted a name GBK cannot hold";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("accounts:1: the user name has characters that "
                                             "cannot be written in GBK"),
                  std::string::npos)
            << e.what();
    }
    // Chinese is what GBK is for.
    EXPECT_EQ(accountNameProblem("战士玩家"), "");
    EXPECT_EQ(passwordProblem("密码"), "");
}

TEST(AccountStore, UnknownUsersAreCheckedAgainstADummyOfTheCommonCost) {
    const AccountStore store = AccountStore::parse(accountSection("a", "x", "", 1000) +
                                                       accountSection("b", "x", "", 1200) +
                                                       accountSection("c", "x", "", 1000),
                                                   "accounts");
    const std::string& dummy = store.dummyPasswordHash();
    EXPECT_EQ(passwordHashIterations(dummy), 1000);
    for (const char* password : {"", "x", "secret"})
        EXPECT_FALSE(verifyPassword(password, dummy)) << password;
    EXPECT_EQ(passwordHashIterations(AccountStore::parse("", "empty").dummyPasswordHash()),
              kDefaultPasswordIterations);
}

TEST(ServerUsage, HelpPrintsTheUsageAndTheReadmeCoversEveryOptionAndSetting) {
    const ChildResult r = runChild({billingServerPath(), "--help"});
    EXPECT_EQ(r.exitCode, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput.rfind("usage:", 0), 0u) << r.standardOutput;
    const std::string readme = readFile(SERVER_README);
    std::set<std::string> options;
    const std::regex option("--[a-z-]+");
    for (auto it = std::sregex_iterator(r.standardOutput.begin(), r.standardOutput.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 7u);
    for (const std::string& o : options)
        EXPECT_NE(readme.find("`" + o), std::string::npos) << o << " is not in the README";
    // Every key of the shipped configuration.
    std::istringstream config(readFile(shippedServerConfigPath()));
    std::string line;
    while (std::getline(config, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::string key = line.substr(0, line.find(' '));
        EXPECT_NE(readme.find("`" + key + "`"), std::string::npos)
            << key << " is not in the README";
    }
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
          "prime = 17\naccounts = a\nfrobnicate = 1\n",
          "prime = 17\naccounts = a\nlogin_deadline = 0\n",
          // One address could take every slot.
          "prime = 17\naccounts = a\nmax_clients = 10\nmax_clients_per_address = 10\n",
          "prime = 17\naccounts = a\nmax_clients = 8\n",
          // The accounts are in exactly one place.
          "prime = 17\naccounts = a\naccounts_database = dbname=x\n",
          "prime = 17\naccounts_database =\n",
          "prime = 17\naccounts_database = dbname=x\ndatabase_connections = 0\n",
          "prime = 17\naccounts_database = dbname=x\ndatabase_timeout = 0\n",
          // Metrics are for the operator's scraper on this machine only.
          "prime = 17\naccounts = a\nmetrics_listen = 0.0.0.0:9187\n",
          "prime = 17\naccounts = a\nmetrics_listen = 127.0.0.1\n",
          "prime = 17\naccounts = a\nmetrics_listen = localhost:9187\n"}) {
        EXPECT_THROW(ServerConfig::parse(text, "conf", "."), std::runtime_error) << text;
    }
}

TEST(ServerConfig, ReadsTheDatabaseAndMetricsSettings) {
    const ServerConfig config = ServerConfig::parse(
        "prime = 17\naccounts_database = host=/run/postgresql dbname=billing\n"
        "database_connections = 2\ndatabase_timeout = 5\nmetrics_listen = 127.0.0.1:9187\n",
        "conf", ".");
    EXPECT_EQ(config.accountsDatabase, "host=/run/postgresql dbname=billing");
    EXPECT_TRUE(config.accountsFile.empty());
    EXPECT_EQ(config.databaseConnections, 2);
    EXPECT_EQ(config.databaseTimeoutSeconds, 5);
    EXPECT_EQ(config.metricsAddress, "127.0.0.1");
    EXPECT_EQ(config.metricsPort, 9187);
}

TEST(ServerConfig, AMalformedConnectionStringIsNamedByPositionAndNeverQuoted) {
    const struct {
        std::string text;
        std::string expected; // what the error names
        std::vector<std::string> secrets;
    } cases[] = {
        // A password with a bare '%' in a URI.
        {"postgresql://billing:Xy9%Qsecret@127.0.0.1:5432/billing",
         "the password has a '%' that is not followed by two hexadecimal digits at position 25",
         {"Xy9", "Qsecret", "secret"}},
        // A pass phrase without its quotes.
        {"host=127.0.0.1 dbname=billing password=correct horse battery staple",
         "the word at position 48 is not followed by '='",
         {"correct", "horse", "battery", "staple"}},
        {"host=127.0.0.1 password='correct horse",
         "the value of 'password' at position 25",
         {"correct", "horse"}},
        {"host=127.0.0.1 pasword=hunter2",
         "the keyword at position 16 is no libpq keyword",
         {"hunter2", "pasword"}},
        {"postgres://u:hunter2/x@h/db",
         "the port at position 14 is not a port number",
         {"hunter2"}},
        {"postgresql://u:pw@h/db?password=a%00b", "holds %00 at position 34", {"a%00b"}},
        // A word that looks like a URI is no keyword either.
        {"host=- postgresql://passw\xA3ord='a b \\",
         "the keyword at position 8 is no libpq keyword",
         {"passw", "a b"}},
    };
    for (const auto& c : cases) {
        const std::string line = "prime = 17\naccounts_database = " + c.text + "\n";
        std::string message;
        try {
            ServerConfig::parse(line, "conf", ".");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("conf:2: accounts_database"), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        // The pool refuses it the same way, before libpq could quote it.
        std::string refused;
        try {
            PostgresConnection(c.text, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        } catch (const DatabaseError& e) {
            refused = e.what();
        }
        EXPECT_NE(refused.find(c.expected), std::string::npos) << refused;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
            EXPECT_EQ(refused.find(secret), std::string::npos) << refused;
        }
    }
    // What libpq reads stays accepted.
    for (const char* text :
         {"postgresql://billing:Xy9%25Qsecret@127.0.0.1:5432/billing?connect_timeout=3",
          "postgresql://[::1]:5432,h2/db?ssl=true", "postgres://",
          "host=127.0.0.1 password='correct horse \\' battery' port=5432,",
          "dbname = billing  user=x\\ y", "billing"}) {
        EXPECT_NO_THROW(ServerConfig::parse(
            std::string("prime = 17\naccounts_database = ") + text + "\n", "conf", "."))
            << text;
    }
}

TEST(ServerConfig, ServerRefusesAPrimeThatIsNotASafe1024BitPrime) {
    TempDir dir;
    writeFile(dir / "accounts.conf", "");
    writeFile(dir / "server.conf",
              "port = 0\naccounts = accounts.conf\nprime = " + std::string(256, 'F') + "\n");
    const ChildResult r =
        runChild({billingServerPath(), "--config", (dir / "server.conf").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.standardError.find("safe prime"), std::string::npos) << r.standardError;
}

} // namespace

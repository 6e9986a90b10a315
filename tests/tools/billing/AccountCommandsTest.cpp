// Setting, changing and showing an account's values from the command line, on the accounts
// file (the database is covered with the shared-database tests).
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"
#include "tools/billing-server/AccountStore.h"
#include "tools/billing-server/AccountsFileEdit.h"

namespace {

ChildResult onFile(const std::string& file, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
    std::vector<std::string> command = {billingServerPath(), "--accounts", file};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command, {}, input);
}

TEST(AccountsFileEdit, ChangesOnlyTheLinesOfTheValuesThatChange) {
    AccountChange values;
    values.user = "amy";
    values.result = -12;
    values.gameIds = std::vector<GameIdEntry>{{"战士", 0}, {"Two Words", -4}};
    AccountChange noGameIds;
    noGameIds.user = "amy";
    noGameIds.gameIds.emplace();
    const struct {
        std::string text;
        AccountChange change;
        std::string expected;
    } cases[] = {
        // Values rewritten where they stand, game IDs where the first one stood, comments
        // and the other account untouched, CR LF kept.
        {"[amy]\r\npassword = A\r\n# old ones:\r\ngameid = X 0\r\nresult = 0\r\ngameid = Y 1\r\n"
         "[bob]\r\nresult = 3\r\n",
         values,
         "[amy]\r\npassword = A\r\n# old ones:\r\ngameid = 战士 0\r\ngameid = Two Words -4\r\n"
         "result = -12\r\n[bob]\r\nresult = 3\r\n"},
        // Values the account lacked go after its last line, before the comment of the next.
        {"[amy]\npassword = A\n\n# bob is new\n[bob]\npassword = B\n", values,
         "[amy]\npassword = A\nresult = -12\ngameid = 战士 0\ngameid = Two Words -4\n\n"
         "# bob is new\n[bob]\npassword = B\n"},
        // A file whose last line has no line feed.
        {"[amy]\npassword = A", values,
         "[amy]\npassword = A\nresult = -12\ngameid = 战士 0\ngameid = Two Words -4\n"},
        {"[amy]\npassword = A\ngameid = X 0\ngameid = Y 0\n", noGameIds, "[amy]\npassword = A\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withAccountChange(c.text, c.change), c.expected) << c.text;
}

TEST(AccountCommands, SetChangeAndShowEveryValueOfAnAccount) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    ChildResult r = onFile(file,
                           {"--set-account", "alice", "--iterations", "1000", "--result", "-13",
                            "--behaviour", "silent", "--token", "t0k", "--billing", "4294967295",
                            "--gameid", "战士:0", "--gameid", "Lent: Out:-3"},
                           "secret\n");
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    r = onFile(file, {"--show-account", "alice"});
    EXPECT_EQ(r.standardOutput, "user=alice\nresult=-13\nbehaviour=silent\ntoken=t0k\n"
                                "billing=4294967295\ngameid=战士\t0\ngameid=Lent: Out\t-3\n");

    const std::string hashBefore = AccountStore::load(file).find("alice")->passwordHash;
    r = onFile(file, {"--change-account", "alice", "--behaviour", "answer", "--no-gameids"});
    ASSERT_EQ(r.exitCode, 0) << r.standardError;
    const AccountStore store = AccountStore::load(file);
    EXPECT_EQ(store.find("alice")->passwordHash, hashBefore);
    EXPECT_EQ(store.find("alice")->behaviour, AccountBehaviour::Answer);
    EXPECT_TRUE(store.find("alice")->gameIds.empty());
    EXPECT_EQ(store.find("alice")->token, "t0k");
}

TEST(AccountCommands, RefusesWhatCannotBeStoredAndChangesNothing) {
    TempDir dir;
    const std::string file = (dir / "accounts.conf").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--change-account", "ghost", "--result", "1"}, // no such account
        {"--change-account", "ghost"},                  // nothing to change
        {"--show-account", "ghost"},
        {"--set-account", "a", "--token", std::string(33, 't')},
        {"--set-account", "a", "--gameid", "NoState"},
        {"--set-account", "a", "--gameid", std::string(40, 'g') + ":0"},
        {"--set-account", "a", "--billing", "-1"},
        {"--set-account", "a", "--behaviour", "rude"},
        {"--set-account", "a", "--show-account", "b"},
        {"--result", "1"},
    };
    for (const auto& arguments : cases) {
        const ChildResult r = onFile(file, arguments, "secret\n");
        EXPECT_EQ(r.exitCode, 1) << arguments[0] << " " << r.standardOutput;
        EXPECT_FALSE(r.standardError.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace

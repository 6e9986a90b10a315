// The wizard from the login view to the started game, against a real billing-server
// process on 127.0.0.1 and a client program that records its arguments.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <filesystem>
#include <optional>
#include <sstream>

#include "launcher/core/LauncherCore.h"
#include "launcher/session/cce.h"
#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CSkinEdit.h"
#include "launcher/ui/CSkinListBox.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/tools/billing/BillingServerProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests pick game IDs by list row and wait for an exact row count, so the order and number of
// the gameid lines matter: alice and named give three rows, wide gives two. Mage must stay third,
// because one test expects its row, 2, in the saved GameID setting. The number after the last
// space is the state, and alice has one ID for each of the three states the list words
// differently.
std::string accounts() {
    return accountSection("alice", "secret",
                          "token = tok-alice\n"
                          "billing = 5\n"
                          "gameid = 战士 0\n"
                          "gameid = Busy -1\n"
                          "gameid = Mage -4\n") +
           // States beyond 16 bits: only the low half counts, for the word and for play.
           accountSection("wide", "secret",
                          "token = tok-wide\n"
                          "billing = 5\n"
                          "gameid = Full 65535\n"
                          "gameid = Wrap 65536\n") +
           // Names as the protocol allows them: any character, up to 39 bytes.
           accountSection("named", "secret",
                          "token = tok-named\n"
                          "billing = 5\n"
                          "gameid = 勇者(一) 0\n"
                          "gameid = " +
                              std::string(39, 'N') +
                              " 0\n"
                              "gameid = (leading 0\n");
}

class WizardLogin : public ::testing::Test {
protected:
    // One server process serves the whole suite, so the accounts are fixed before the first test
    // runs. Its port is known only at run time, and chooseGame copies it into the region.
    static void SetUpTestSuite() { s_server = new BillingServerProcess(accounts()); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // The environment is set before the core is built, so the core and the wizard start under the
    // test's own configuration folder. The old folder must be read before the change, or TearDown
    // could not go back to it.
    void SetUp() override {
        m_config.emplace("XDG_CONFIG_HOME", (m_dir / "config").string());
        m_answer.emplace("ORBEN_AUTO_ANSWER", "yes"); // the agreement and the hotkey's box
        m_oldFolder = fs::current_path();
        fs::current_path(m_dir.path());
        m_core = std::make_unique<LauncherCore>((m_dir / "Marvosa.ini").string());
    }
    // Undoes SetUp in reverse. The wizard was built on a reference to the core and so goes first.
    // The folder is changed back here because m_dir is destroyed only after TearDown, and by then
    // the process must no longer stand inside it. The last check keeps one test from handing a
    // running engine to the next.
    void TearDown() override {
        m_wizard.reset();
        m_core.reset();
        fs::current_path(m_oldFolder);
        m_answer.reset();
        m_config.reset();
        EXPECT_EQ(cce::Instance().Context(), nullptr);
    }

    // One installed game with these stages, in a region whose only billing server is ours,
    // chosen as the remembered game and region are at start-up.
    void chooseGame(const std::string& stages) {
        LauncherState& state = m_core->state();
        RegionInfo& region = state.catalogue.regions[0];
        region.Name = "华东一区";
        region.PIP = "127.0.0.1";
        region.billingServerCount = 1;
        region.billingAddresses[0] = "127.0.0.1";
        region.billingPorts[0] = s_server->port();
        // Slot 3 has the same number as the game's codeValue below. Its text is copied into the
        // choices further down and comes back as the second argument the client records.
        region.clientArgs[3] = "region:1";
        state.catalogue.regionCount = 1;

        GameInfo& game = state.catalogue.games[0];
        game.Name = "星辰";
        // The string decides how far the wizard goes after login: with "11111" it shows the game
        // ID and galaxy steps, with "11110" it stops after the game ID, and with "11100" the login
        // answer itself starts the game.
        game.Stages = stages;
        game.Code = "3";
        game.codeValue = 3;
        game.EXE = "client.bin";
        game.Argsline = "-play";
        game.PatchEXE = "patch.sh";
        game.regionNames[0] = region.Name;
        game.regionNameCount = 1;
        game.installed = true;
        state.catalogue.gameCount = 1;
        m_game = m_dir / "game";
        fs::create_directories(m_game);
        // copy_file without options throws when the target exists, so a test can call chooseGame
        // once only.
        fs::copy_file(RECORD_ARGS_PATH, m_game / "client.bin");
        writeFile(m_game / "patch.sh", "#!/bin/sh\nexit 100\n");
        fs::permissions(m_game / "patch.sh", fs::perms::owner_all);
        state.installed.installPaths[0] = m_game.string();

        // The name and the index have to point at the same catalogue entry, here entry 0 for both
        // game and region.
        state.choices.selectedGameName = game.Name;
        state.choices.selectedRegionName = region.Name;
        state.choices.selectedGameIndex = 0;
        state.choices.clientArgs = region.clientArgs[3];
        m_core->ApplyStages();
        m_core->takeGameSelection(0);
        game.patchedThisRun = true;

        WizardActions actions;
        // Records the exit code instead of ending the process, so a test can check that the
        // launcher was not asked to end.
        actions.endLauncher = [this](int code) { m_ended.push_back(code); };
        m_wizard = std::make_unique<CLauncher_Dlg_Main>(*m_core, m_prompt, std::move(actions));
        m_wizard->show();
        m_wizard->showLoginStep();
    }

    // Uses EXPECT_NE because the fatal ASSERT macros need a function returning void. The name in
    // the message tells which widget was missing.
    template <typename T> T* child(const char* name) {
        T* widget = m_wizard->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    CSkinListBox* list() { return child<CSkinListBox>("gameList"); }
    std::vector<std::string> listTexts() {
        std::vector<std::string> texts;
        for (int i = 0; i < list()->count(); ++i)
            texts.push_back(list()->item(i)->text().toStdString());
        return texts;
    }
    // The same button drives the login, game ID and galaxy steps; what a click does depends on the
    // current step.
    void next() { QTest::mouseClick(child<CBmpButton>("nextButton"), Qt::LeftButton); }

    // Only starts the login. The server's answer arrives later through the event loop, so callers
    // must wait before they look at the list.
    void logIn(const char* user = "alice", const char* password = "secret") {
        child<CSkinEdit>("userEdit")->setText(user);
        child<CSkinEdit>("passwordEdit")->setText(password);
        next();
    }

    // qWaitFor keeps processing events while it polls, which lets the login go on, and gives false
    // after 5000 ms.
    bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }

    // Waits for the client to write its file, so it also serves as the wait for a login that
    // starts the game directly. A client that never ran gives an empty list, which fails the
    // caller's comparison.
    std::vector<std::string> recordedArgs() {
        const fs::path file = m_game / "recorded-args.txt";
        if (!waitFor([&] { return fs::exists(file); }))
            return {};
        std::istringstream in(readFile(file));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return std::vector<std::string>(lines.begin() + 1, lines.end()); // without the folder
    }

    static BillingServerProcess* s_server;
    TempDir m_dir;
    fs::path m_oldFolder;
    fs::path m_game;
    std::unique_ptr<LauncherCore> m_core;
    std::optional<ScopedEnvironment> m_config;
    std::optional<ScopedEnvironment> m_answer;
    // Declared before m_wizard, like m_core and m_ended, so that all three outlive the wizard that
    // uses them.
    RecordingPrompt m_prompt;
    std::vector<int> m_ended;
    std::unique_ptr<CLauncher_Dlg_Main> m_wizard;
};
BillingServerProcess* WizardLogin::s_server = nullptr;

TEST_F(WizardLogin, GameIdAndGalaxyStepsThenTheGameStartsAndTheWizardGoesToTheTray) {
    chooseGame("11111");
    logIn();
    // The step and the rows are awaited together, since the list can be read only when both are
    // there.
    ASSERT_TRUE(waitFor([&] { return m_wizard->steps().step() == 3 && list()->count() == 3; }));
    EXPECT_EQ(child<QLabel>("stepTitle")->text(), QString::fromUtf8("请输入选择您的游戏ID："));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"战士( 正常 )", "Busy( 正在使用中 )",
                                                     "Mage( 正常，借入 )"}));
    EXPECT_EQ(list()->itemColour(2), QColor(128, 0, 128));
    EXPECT_TRUE(cce::Instance().Context() != nullptr); // up until the login steps are left

    list()->setCurrentRow(1); // in use: refused
    next();
    EXPECT_EQ(m_prompt.boxes.back(),
              "错误: 该游戏ID目前无法使用。\n请选择状态正常的游戏ID进行游戏。");
    EXPECT_EQ(m_wizard->steps().step(), 3);

    list()->setCurrentRow(2);
    next();
    EXPECT_EQ(m_wizard->steps().step(), 4);
    EXPECT_EQ(child<QLabel>("stepTitle")->text(), QString::fromUtf8("请输入选择您的星系："));
    // The row number is saved, not the name; the default of -1 makes a missing setting fail.
    EXPECT_EQ(m_core->settings().get("GameID", -1), 2);
    list()->setCurrentRow(0);
    next();

    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"-play", "region:1", "gameid:Mage",
                                                        "glt:tok-alice", "rbs_no:2000005"}));
    EXPECT_EQ(m_wizard->steps().step(), 2);
    EXPECT_TRUE(m_wizard->inTray());
    EXPECT_EQ(cce::Instance().Context(), nullptr);
    EXPECT_TRUE(m_ended.empty());
}

// 65535 is 0xFFFF, whose low 16 bits read as -1, so Full is in use like Busy. 65536 is 0x10000,
// whose low half is 0, so Wrap is normal. The refusal leaves the list in place, and Wrap can be
// chosen right after it.
TEST_F(WizardLogin, AGameIdIsPlayableExactlyWhenItsShownStateIs) {
    chooseGame("11110");
    logIn("wide");
    ASSERT_TRUE(waitFor([&] { return list()->count() == 2; }));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"Full( 正在使用中 )", "Wrap( 正常 )"}));
    EXPECT_EQ(list()->itemColour(0), QColor(150, 150, 150));
    EXPECT_EQ(list()->itemColour(1), QColor(0, 0, 0));

    list()->setCurrentRow(0);
    next();
    EXPECT_EQ(m_prompt.boxes.back(),
              "错误: 该游戏ID目前无法使用。\n请选择状态正常的游戏ID进行游戏。");
    list()->setCurrentRow(1);
    next();
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"-play", "region:1", "gameid:Wrap",
                                                        "glt:tok-wide", "rbs_no:2000005"}));
}

// The client gets the game ID the billing server sent, whole: not the list's text cut at its
// first "(" or at 31 characters.
TEST_F(WizardLogin, TheClientGetsTheGameIdAsTheServerSentIt) {
    chooseGame("11110");
    // Each name exposes a different cut: the first would end as "勇者", the second would lose 8 of
    // its 39 characters, and the third would become empty.
    const std::string names[] = {"勇者(一)", std::string(39, 'N'), "(leading"};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(names[row]);
        // Without this, recordedArgs would find the previous round's file at once and return the
        // old name. In the first round there is nothing to remove, which is no error.
        fs::remove(m_game / "recorded-args.txt");
        logIn("named");
        ASSERT_TRUE(waitFor([&] { return list()->count() == 3; }));
        list()->setCurrentRow(row);
        next();
        EXPECT_EQ(recordedArgs(),
                  (std::vector<std::string>{"-play", "region:1", "gameid:" + names[row],
                                            "glt:tok-named", "rbs_no:2000005"}));
    }
}

TEST_F(WizardLogin, GameWhoseStagesEndAtTheGameIdStepStartsAtOnce) {
    chooseGame("11110");
    logIn();
    ASSERT_TRUE(waitFor([&] { return list()->count() == 3; }));
    list()->setCurrentRow(0);
    next();
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"-play", "region:1", "gameid:战士",
                                                        "glt:tok-alice", "rbs_no:2000005"}));
    EXPECT_EQ(m_wizard->steps().step(), 2);
    EXPECT_FALSE(child<CSkinEdit>("userEdit")->isHidden()); // the login view again
    EXPECT_TRUE(child<CSkinEdit>("passwordEdit")->text().isEmpty());
    EXPECT_EQ(cce::Instance().Context(), nullptr);
}

TEST_F(WizardLogin, GameWithoutGameIdStepStartsFromTheLoginAnswerWithItsToken) {
    chooseGame("11100");
    logIn();
    // No game ID was chosen, so the argument is still passed but with nothing after the colon.
    const std::vector<std::string> args = recordedArgs();
    EXPECT_EQ(args, (std::vector<std::string>{"-play", "region:1", "gameid:", "glt:tok-alice",
                                              "rbs_no:2000005"}));
    EXPECT_EQ(m_wizard->steps().step(), 2);
    // The engine goes down once the tick that delivered the answer has returned.
    EXPECT_TRUE(waitFor([] { return cce::Instance().Context() == nullptr; }));
}

TEST_F(WizardLogin, RefusedLoginStaysAtTheLoginViewAndBackShutsTheEngineDown) {
    chooseGame("11111");
    logIn("alice", "wrong");
    ASSERT_TRUE(waitFor([&] {
        // rfind with position 0 tests for a prefix, leaving the rest of the message open. The
        // empty check must come first, because back() on an empty vector is undefined.
        return !m_prompt.boxes.empty() && m_prompt.boxes.back().rfind("登录错误: ", 0) == 0;
    }));
    EXPECT_EQ(m_wizard->steps().step(), 2);
    EXPECT_TRUE(child<CBmpButton>("nextButton")->isEnabled());
    EXPECT_TRUE(child<CSkinEdit>("userEdit")->isEnabled());
    // A refusal keeps the engine up while the login view stays; leaving the view with the back
    // button takes it down.
    EXPECT_NE(cce::Instance().Context(), nullptr);

    QTest::mouseClick(child<CBmpButton>("backButton"), Qt::LeftButton);
    EXPECT_EQ(m_wizard->steps().step(), 1);
    EXPECT_EQ(cce::Instance().Context(), nullptr);
}

TEST_F(WizardLogin, BackFromTheGameIdStepShowsTheLoginViewAndTheNextLoginStartsAgain) {
    chooseGame("11111");
    logIn();
    ASSERT_TRUE(waitFor([&] { return list()->count() == 3; }));
    QTest::mouseClick(child<CBmpButton>("backButton"), Qt::LeftButton);
    EXPECT_EQ(m_wizard->steps().step(), 2);
    EXPECT_FALSE(child<CSkinEdit>("userEdit")->isHidden());
    EXPECT_EQ(cce::Instance().Context(), nullptr);
    logIn();
    // The step is 2 after going back, so waiting for step 3 proves that the second login was
    // answered; the row count alone could be met by rows from the first.
    ASSERT_TRUE(waitFor([&] { return m_wizard->steps().step() == 3 && list()->count() == 3; }));
}

} // namespace

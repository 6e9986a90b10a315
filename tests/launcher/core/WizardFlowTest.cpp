// The wizard's flow without a window: a recorder stands for the dialog, another for the
// login; the launcher core, its settings file and the game's patcher are real.
#include "launcher/core/WizardFlow.h"
#include "launcher/core/LauncherTexts.h"
#include "launcher/core/WizardLoginPort.h"
#include "launcher/core/WizardView.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

// The dialog as the flow sees it: the list and what was shown, in order.
class RecordingWizardView : public WizardView {
public:
    void resetContent() override { list.resetContent(); }
    int addString(const std::string& text) override { return list.addString(text); }
    void setItemGameIcon(int position, int gameCode) override {
        list.setItemGameIcon(position, gameCode);
    }
    void setCurSel(int position) override { list.setCurSel(position); }
    int selectedRow() const override { return list.selected; }
    std::string selectedText() const override {
        return list.selected < 0 ? std::string() : list.items.at(list.selected).text;
    }
    void showStepLook(int step) override { events.push_back("look " + std::to_string(step)); }
    void setNextLook(bool lastStep) override { nextIsFinish = lastStep; }
    void setLoginHelpers(bool loginStep) override { loginHelpers = loginStep; }
    void showAddGameHint() override { events.push_back("hint"); }
    void hideHint() override {}
    void showNews(const std::string& url, bool catalogueNews) override {
        events.push_back(std::string(catalogueNews ? "catalogue" : "region") + " news " + url);
    }
    bool askAutoSelect(const std::function<void(int)>& rememberNoPrompt) override {
        events.push_back("auto-select question");
        rememberNoPrompt(noPromptAnswer);
        return acceptAutoSelect;
    }
    std::string chooseGameFolder() override { return {}; }
    void openAddress(const std::string& url) override { events.push_back("open " + url); }
    void goToTray() override { events.push_back("tray"); }
    void endLauncher(int exitCode) override { events.push_back("end " + std::to_string(exitCode)); }
    void leaveEventLoop(int exitCode) override {
        events.push_back("leave " + std::to_string(exitCode));
    }

    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    RecordingList list;
    std::vector<std::string> events;
    bool nextIsFinish = false;
    bool loginHelpers = false;
    int noPromptAnswer = 0;
    bool acceptAutoSelect = true;
};

// The login as the flow uses it; the test gives the answer (acceptLogin).
class RecordingLogin : public WizardLoginPort {
public:
    bool logIn(const LoginChoice& choice) override {
        choices.push_back(choice);
        return !declineAgreement;
    }
    BillingServerAddress currentServer() const override { return {"127.0.0.1", 7001}; }
    void shutdownEngine() override { ++shutdowns; }
    std::int16_t gameIdState(int index) const override { return gameIds.at(index).second; }
    std::string gameIdName(int index) const override { return gameIds.at(index).first; }
    GameClientSession clientSession(const std::string& gameIdName) const override {
        clientNames.push_back(gameIdName);
        return {gameIdName, "token", 42};
    }

    std::vector<LoginChoice> choices;
    std::vector<std::pair<std::string, std::int16_t>> gameIds{{"勇者(一)", 0}, {"封存", 1}};
    mutable std::vector<std::string> clientNames;
    int shutdowns = 0;
    bool declineAgreement = false;
};

class WizardFlowTest : public ::testing::Test {
protected:
    WizardFlowTest() {
        LauncherState& state = core.state();
        addRegion("华东一区", {{"10.0.0.1", 7001}, {"10.0.0.2", 7002}});
        addRegion("华北二区", {{"10.0.0.3", 7003}});
        state.catalogue.newsUrl = "http://127.0.0.1:9/news/index.html";
        flow.attachLogin(login);
    }

    void addRegion(const std::string& name,
                   const std::vector<std::pair<std::string, int>>& servers) {
        LauncherState& state = core.state();
        RegionInfo& region =
            state.catalogue.regions[static_cast<size_t>(state.catalogue.regionCount++)];
        region.Name = name;
        region.PIP = "127.0.0.1";
        region.PPort = "18093";
        for (const auto& [host, port] : servers) {
            region.billingAddresses[static_cast<size_t>(region.billingServerCount)] = host;
            region.billingPorts[static_cast<size_t>(region.billingServerCount++)] = port;
        }
    }

    // One installed game with both regions; its patcher ends with `patcherExit` and its
    // client is a program that ends at once.
    void addGame(const std::string& stages, int patcherExit = 100) {
        LauncherState& state = core.state();
        const int index = state.catalogue.gameCount++;
        GameInfo& game = state.catalogue.games[static_cast<size_t>(index)];
        game.Name = "星辰传说";
        game.Stages = stages;
        game.Code = "1";
        game.codeValue = 1;
        game.PatchEXE = "patch.sh";
        game.EXE = "game.sh";
        game.CreateURL = "http://127.0.0.1:9/create";
        for (const char* region : {"华东一区", "华北二区"})
            game.regionNames[static_cast<size_t>(game.regionNameCount++)] = region;
        const fs::path gameFolder = folder / "game1";
        fs::create_directories(gameFolder);
        writeScript(gameFolder / "patch.sh", "exit " + std::to_string(patcherExit) + "\n");
        writeScript(gameFolder / "game.sh", "exit 0\n");
        game.installed = true;
        state.installed.installPaths[static_cast<size_t>(index)] = gameFolder.string();
        flow.showStep(WizardSteps::ChooseGame);
    }

    // An accepted login, as the session carries it: the flow moves on, and a wizard that
    // stands at the game-ID step shows it.
    void acceptLogin() {
        flow.advanceAfterLogin();
        if (flow.step() == WizardSteps::ChooseGameId)
            flow.showStep(WizardSteps::ChooseGameId);
    }

    void nextWith(int row) {
        view.list.selected = row;
        flow.next();
    }

    LauncherFolder folder;
    LauncherCore core{folder.settingsPath()};
    RecordingPrompt prompt;
    RecordingWizardView view;
    RecordingLogin login;
    WizardFlow flow{core, view, prompt};
};

// What the player does, one letter each: n = Next with the first row, b = Back, a = the
// login's answer accepted the player.
struct FlowCase {
    const char* stages;
    const char* actions;
    int step;            // where the wizard stands afterwards
    bool gameStarted;    // the client was started and the wizard went to the tray
    int engineShutdowns; // the login's engine was shut down (Back, the end of the wizard)
};

class WizardFlowSteps : public WizardFlowTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(WizardFlowSteps, MoveAsTheGamesStagesSay) {
    const FlowCase& c = GetParam();
    addGame(c.stages);
    for (const char* action = c.actions; *action; ++action) {
        if (*action == 'n')
            nextWith(0);
        else if (*action == 'b')
            flow.back();
        else if (*action == 'a')
            acceptLogin();
    }
    EXPECT_EQ(flow.step(), c.step) << c.stages << " " << c.actions;
    EXPECT_EQ(view.saw("tray"), c.gameStarted) << c.stages << " " << c.actions;
    EXPECT_EQ(login.clientNames.size(), c.gameStarted ? 1u : 0u);
    EXPECT_EQ(login.shutdowns, c.engineShutdowns) << c.stages << " " << c.actions;
    EXPECT_TRUE(prompt.boxes.empty()) << prompt.boxes.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, WizardFlowSteps,
    ::testing::Values(
        FlowCase{"11111", "n", 1, false, 0}, FlowCase{"11111", "nn", 2, false, 0},
        // Next at the login step sends the request; the answer moves on.
        FlowCase{"11111", "nnn", 2, false, 0}, FlowCase{"11111", "nnna", 3, false, 0},
        FlowCase{"11111", "nnnan", 4, false, 0},
        // The galaxy ends the wizard: the game starts, the wizard waits at the login step.
        FlowCase{"11111", "nnnann", 2, true, 1},
        // Stages that end at the game ID or at the login start the game there.
        FlowCase{"11110", "nnnan", 2, true, 1}, FlowCase{"11100", "nnna", 2, true, 1},
        // Without a region step the game list leads to the login.
        FlowCase{"10111", "n", 2, false, 0},
        // A game with no later step starts at once.
        FlowCase{"10000", "n", 2, true, 1},
        // Back shuts the login's engine down each time.
        FlowCase{"11111", "nnnab", 2, false, 1}, FlowCase{"11111", "nnb", 1, false, 1},
        FlowCase{"11111", "nnbb", 0, false, 2}));

TEST_F(WizardFlowTest, NextNeedsASelectedRowExceptAtTheLogin) {
    addGame("11111");
    nextWith(-1);
    EXPECT_EQ(flow.step(), WizardSteps::ChooseGame);
    EXPECT_EQ(prompt.boxes,
              std::vector<std::string>{std::string(kHintCaption) + ": " + kSelectFirst});
    nextWith(0);
    nextWith(0);
    nextWith(-1);
    EXPECT_EQ(login.choices.size(), 1u);
}

TEST_F(WizardFlowTest, ChoosingRegionRunsThePatcherAndRemembersTheChoices) {
    addGame("11111");
    view.noPromptAnswer = 1;
    nextWith(0);
    nextWith(1);
    EXPECT_EQ(view.list.texts().front(), "您现在的选择是：");
    EXPECT_TRUE(view.saw("auto-select question"));
    EXPECT_EQ(core.settings().get("GameList", -9), 0);
    EXPECT_EQ(core.settings().get("RegionList", -9), 1);
    EXPECT_EQ(core.settings().get("AutoSelect", -9), 1);
    EXPECT_EQ(core.settings().get("NoPrompt", -9), 1);
    EXPECT_TRUE(view.loginHelpers);

    // The login is given the chosen region's servers, found by the region's name.
    nextWith(-1);
    ASSERT_EQ(login.choices.size(), 1u);
    const LoginChoice& choice = login.choices.front();
    EXPECT_EQ(choice.gameName, "星辰传说");
    ASSERT_EQ(choice.servers.size(), 1u);
    EXPECT_EQ(choice.servers.front().host, "10.0.0.3");
    EXPECT_EQ(core.state().login.billingServerAddress, "127.0.0.1");
}

TEST_F(WizardFlowTest, AFailedPatcherEndsTheLauncherAndNextDoesNothingMore) {
    addGame("11111", 101);
    nextWith(0);
    nextWith(0);
    EXPECT_TRUE(flow.ended());
    EXPECT_TRUE(view.saw("end " + std::to_string(LauncherCore::kExitFailure)));
    const std::size_t shown = view.events.size();
    nextWith(0);
    EXPECT_EQ(view.events.size(), shown);
    EXPECT_TRUE(login.choices.empty());
}

TEST_F(WizardFlowTest, TheClientGetsTheGameIdNameTheServerSentOnlyForAPlayableState) {
    addGame("11110");
    nextWith(0);
    nextWith(0);
    nextWith(-1);
    acceptLogin();
    EXPECT_TRUE(view.saw("region news http://127.0.0.1/news/1.html"));

    nextWith(1); // a game ID whose state forbids playing
    ASSERT_FALSE(prompt.boxes.empty());
    EXPECT_EQ(prompt.boxes.back(), std::string("错误: ") + kGameIdUnusable);
    EXPECT_EQ(flow.step(), WizardSteps::ChooseGameId);

    nextWith(0);
    EXPECT_EQ(login.clientNames, std::vector<std::string>{"勇者(一)"});
    EXPECT_EQ(core.settings().get("GameID", -9), 0);
    EXPECT_TRUE(view.saw("tray"));
}

TEST_F(WizardFlowTest, AClientThatCannotStartEndsTheEventLoopInsteadOfTheTray) {
    addGame("11100");
    fs::remove(folder / "game1" / "game.sh");
    nextWith(0);
    nextWith(0);
    nextWith(-1);
    acceptLogin();
    EXPECT_TRUE(view.saw("leave " + std::to_string(LauncherCore::kExitFailure)));
    EXPECT_FALSE(view.saw("tray"));
    EXPECT_TRUE(flow.ended());
}

TEST_F(WizardFlowTest, ADeclinedAgreementLeavesTheButtonsAsTheyAre) {
    addGame("11111");
    nextWith(0);
    nextWith(0);
    view.loginHelpers = false;
    login.declineAgreement = true;
    nextWith(-1);
    EXPECT_FALSE(view.loginHelpers); // no refresh
    EXPECT_EQ(flow.step(), WizardSteps::LogIn);
}

TEST_F(WizardFlowTest, TheNewsButtonSwitchesBetweenCatalogueAndRegionNews) {
    addGame("11111");
    nextWith(0);
    nextWith(0);
    flow.toggleNews();
    flow.toggleNews();
    EXPECT_TRUE(view.saw("region news http://127.0.0.1/news/1.html"));
    EXPECT_EQ(view.events.back(), "catalogue news http://127.0.0.1:9/news/index.html");
    EXPECT_TRUE(flow.showingCatalogueNews());
}

TEST_F(WizardFlowTest, TheStartUpsLoginStepRunsNoPatcherAndMarksTheLastStage) {
    addGame("11100");
    core.state().choices.selectedGameName = "星辰传说";
    core.state().choices.selectedGameIndex = 0;
    core.takeGameSelection(0);
    core.ApplyStages();
    core.state().choices.selectedRegionName = "华东一区";
    view.events.clear();
    flow.showLoginStepFromStart();
    EXPECT_EQ(view.events, std::vector<std::string>{"look 2"});
    EXPECT_TRUE(view.nextIsFinish);
    EXPECT_TRUE(view.loginHelpers);
}

} // namespace

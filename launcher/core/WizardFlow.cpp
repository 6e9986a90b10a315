/*
 * Turns the player's actions into wizard moves: an action is checked against the current step, the
 * choice goes into the launcher state and the settings, and WizardSteps then says what comes next.
 * Position and window are separate: m_steps holds the step, while showStep changes the view and
 * starts the work tied to it. The choices meet in the shared state, from which loginChoice and
 * endWizard take what the login and the game client need. A login must be attached before Next is
 * used at the login or game-ID step. Whichever step completes the wizard, endWizard starts the
 * game and returns to the login step.
 */
#include "launcher/core/WizardFlow.h"

#include "common/HtmlLog.h"
#include "common/ProgressView.h"
#include "launcher/core/GameLaunch.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherTexts.h"
#include "launcher/core/WizardLoginPort.h"
#include "launcher/core/WizardView.h"
#include "launcher/session/LoginTexts.h"

#include <algorithm>

// m_steps keeps a reference to this stage set, not a copy, so the skip rules follow its changes;
// the core's state must outlive the flow.
WizardFlow::WizardFlow(LauncherCore& core, WizardView& view, MessagePrompt& prompt)
    : m_core(core), m_view(view), m_prompt(prompt), m_steps(core.state().choices.stageSet) {}

void WizardFlow::message(const std::string& text, const char* caption) {
    m_prompt.messageBox(text, caption, MessageBoxButtons::Ok, MessageOwner::Wizard);
}

void WizardFlow::next() {
    if (m_ended)
        return;
    const int step = m_steps.step();
    LogInfo("用户选择：%d", step);
    m_view.hideHint();

    // Read before a step is shown, because showStep can refill the list; the settings written
    // below need the row from the old list.
    const int selection = m_view.selectedRow();
    if (WizardSteps::nextNeedsSelection(step) && selection < 0) {
        message(kSelectFirst, kHintCaption);
        return;
    }

    LauncherState& state = m_core.state();
    switch (step) {
    case WizardSteps::ChooseGame: {
        const std::string name = m_view.selectedText();
        if (name.empty())
            break;
        state.choices.selectedGameName = name;
        showStep(WizardSteps::ChooseRegion);
        m_core.settings().write("GameList", selection);
        // completeStep reads the stage set through its reference, so what ApplyStages leaves there
        // decides which steps are skipped. Keep this order.
        m_core.ApplyStages();
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    }
    case WizardSteps::ChooseRegion: {
        const std::string name = m_view.selectedText();
        if (name.empty())
            break;
        // The name must be set before showStep, which runs the patcher at the login step only when
        // a region name is present.
        state.choices.selectedRegionName = name;
        showStep(WizardSteps::LogIn);
        // The patcher's run inside showStep may have ended the launcher; the region row is then
        // not saved and the step not completed.
        if (m_ended)
            return;
        m_core.settings().write("RegionList", selection);
        if (state.choices.NoPrompt == 0) {
            const bool accepted = m_view.askAutoSelect([this](int noPrompt) {
                m_core.state().choices.NoPrompt = noPrompt;
                m_core.settings().write("NoPrompt", noPrompt);
            });
            // A declined question is saved as 0 too, so an earlier 1 does not survive it.
            state.choices.AutoSelect = accepted ? 1 : 0;
            m_core.settings().write("AutoSelect", state.choices.AutoSelect);
        }
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    }
    // Sending a login does not move the wizard; advanceAfterLogin does that once the login is
    // accepted.
    case WizardSteps::LogIn: {
        // False when the agreement was declined: the buttons stay as they are.
        const bool sent = m_login->logIn(loginChoice());
        // Copied even when the agreement was declined, so the state names the server the login
        // points at now.
        const BillingServerAddress server = m_login->currentServer();
        state.login.billingServerAddress = server.host;
        state.login.billingServerPort = server.port;
        if (!sent)
            return;
        break;
    }
    case WizardSteps::ChooseGameId:
        nextAtGameId();
        break;
    // Completing this step always ends the wizard, since only kFinishedStep follows it.
    case WizardSteps::ChooseGalaxy:
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    default:
        break;
    }
    // Also runs after endWizard. The step is the login step by then, so its helpers come on, and
    // Next gets its last-step look back if login is the game's last stage.
    refresh();
}

void WizardFlow::back() {
    LogInfo("用户选择：%d", m_steps.step());
    m_view.hideHint();
    // Cleared first because refresh only ever turns this look on.
    m_view.setNextLook(false);
    const WizardSteps::Move move = m_steps.back();
    if (move.showView >= 0)
        showStep(move.showView);
    refresh();
    // Each Back closes the login channel, so a login does not stay open behind an earlier step.
    shutdownEngine();
}

// Changes the window only; moving m_steps to match is up to the caller.
void WizardFlow::showStep(int step) {
    using S = WizardSteps;
    m_view.showStepLook(step);
    switch (S::viewOf(step).content) {
    case S::ListContent::GameList:
        m_core.FillGameList(m_view);
        break;
    case S::ListContent::GameRegions:
        m_core.SelectGame(m_view);
        break;
    // A single placeholder row; the real rows are not filled in here.
    case S::ListContent::FetchingData:
        m_view.resetContent();
        m_view.addString(kFetchingData);
        break;
    case S::ListContent::Unchanged:
        break;
    }

    if (step == S::ChooseGame) {
        m_view.showAddGameHint();
    } else if (step == S::LogIn && !m_core.state().choices.selectedRegionName.empty()) {
        // Back from the game-ID step to the login step comes through here as well, so the patcher
        // runs again.
        runPatcherForChosenRegion();
    } else if (step == S::ChooseGameId) {
        m_view.showNews(regionNewsUrl(), false);
        // Keeps the flag in line with the page just shown, so the next toggleNews switches to the
        // catalogue's news.
        m_catalogueNews = false;
    }
}

void WizardFlow::showLoginStepFromStart() {
    m_steps.setStep(WizardSteps::LogIn);
    m_view.showStepLook(WizardSteps::LogIn);
    m_view.setLoginHelpers(true);
    // Passing the flag straight through can also clear the look, which refresh would not do.
    m_view.setNextLook(m_steps.isLastStage());
}

void WizardFlow::refresh() {
    m_view.setLoginHelpers(m_steps.onLoginStep());
    if (m_steps.isLastStage())
        m_view.setNextLook(true);
}

void WizardFlow::runPatcherForChosenRegion() {
    if (const std::optional<int> exitCode = m_core.RunPatcher(m_view, m_prompt)) {
        // next() tests this right after showStep returns and then leaves the step uncompleted.
        m_ended = true;
        m_view.endLauncher(*exitCode);
    }
}

void WizardFlow::advanceAfterLogin() {
    // Forces the position so that completeStep counts from the login step wherever the wizard
    // stood. No view is shown here for the step that follows.
    m_steps.setStep(WizardSteps::LogIn);
    if (m_steps.completeStep().finished)
        endWizard();
}

// The list row doubles as the index into the last login answer, so both must keep the same order.
// An unusable ID shows an error and leaves the step as it is.
void WizardFlow::nextAtGameId() {
    const int selection = m_view.selectedRow();
    if (selection < 0)
        return;
    LauncherState& state = m_core.state();
    if (!isPlayableGameIdState(m_login->gameIdState(selection))) {
        m_prompt.showError(kGameIdUnusable, MessageOwner::Wizard);
        return;
    }
    // The name the billing server sent, not the list's text: a name may hold "(" or be as
    // long as the protocol allows.
    state.login.gameIdName = m_login->gameIdName(selection);
    state.choices.GameID = selection;
    m_core.settings().write("GameID", selection);
    // Either the wizard ends here or, when the game uses the galaxy step, showView is 4 and that
    // view follows.
    const WizardSteps::Move move = m_steps.completeStep();
    if (move.finished)
        endWizard();
    else if (move.showView >= 0)
        showStep(move.showView);
}

// Called once completeStep reports the end. The client's session is taken from the login before
// shutdownEngine closes it.
void WizardFlow::endWizard() {
    const bool started = LaunchClient(
        m_core.state(), m_login->clientSession(m_core.state().login.gameIdName), m_prompt);
    if (!started) {
        // The failure has been shown.
        m_ended = true;
        // The message loop ends only after the current event, so the steps below still run on a
        // failure.
        m_view.leaveEventLoop(LauncherCore::kExitFailure);
    }
    showStep(WizardSteps::LogIn);
    m_view.setNextLook(false);
    m_steps.setStep(WizardSteps::LogIn);
    shutdownEngine();
    if (started)
        m_view.goToTray();
}

// Does nothing while no login is attached, so Back works without one.
void WizardFlow::shutdownEngine() {
    if (m_login)
        m_login->shutdownEngine();
}

// The step decides what the button does; at the region and galaxy steps it does nothing.
void WizardFlow::addGameOrCreateId() {
    const int step = m_steps.step();
    if (step == WizardSteps::ChooseGame) {
        const std::string folder = m_view.chooseGameFolder();
        if (!folder.empty())
            m_core.AddGameFromFolder(folder, m_view, m_prompt);
    } else if (step == WizardSteps::LogIn || step == WizardSteps::ChooseGameId) {
        m_view.openAddress(m_core.state().choices.createUrl);
    }
}

void WizardFlow::removeGameOrSettings() {
    if (m_steps.step() == WizardSteps::ChooseGameId) {
        // Nothing goes on until the configuration program has ended.
        StartConfigProgram(m_core.state(), m_prompt);
        return;
    }
    if (m_steps.step() != WizardSteps::ChooseGame)
        return;
    if (m_view.selectedRow() < 0) {
        message(kSelectFirst, kHintCaption);
        return;
    }
    if (m_prompt.messageBox(kConfirmRemoveGame, kHintCaption, MessageBoxButtons::YesNo,
                            MessageOwner::Wizard) == MessageBoxAnswer::No)
        return;
    // The row to be removed replaces any game chosen earlier as the selected name.
    m_core.state().choices.selectedGameName = m_view.selectedText();
    m_core.RemoveGame(m_core.state().choices.selectedGameName, m_view, m_prompt);
}

void WizardFlow::toggleNews() {
    // Flipped first, so the flag already describes the news about to be shown.
    m_catalogueNews = !m_catalogueNews;
    m_view.showNews(m_catalogueNews ? m_core.state().catalogue.newsUrl : regionNewsUrl(),
                    m_catalogueNews);
}

LoginChoice WizardFlow::loginChoice() const {
    const LauncherState& state = m_core.state();
    LoginChoice choice;
    choice.gameCode = state.choices.selectedGameCode;
    choice.gameName = state.choices.selectedGameName;
    // An index outside the catalogue, such as -1, leaves the code text and registeredThisRun at
    // their defaults.
    if (state.choices.selectedGameIndex >= 0 &&
        state.choices.selectedGameIndex < state.catalogue.gameCount) {
        // Fetched through m_core again because `state` is const, while the login gets a writable
        // pointer into this entry. The pointer holds only as long as the entry stays in place.
        GameInfo& game =
            m_core.state()
                .catalogue.games[static_cast<std::size_t>(state.choices.selectedGameIndex)];
        choice.gameCodeText = game.Code;
        choice.registeredThisRun = &game.registeredThisRun;
    }
    // The chosen region by its name: also right when the wizard started at the login step
    // from remembered choices, before the region was confirmed again.
    const RegionInfo* region = nullptr;
    // There is no early exit, so the last of several regions with the same name counts.
    for (int i = 0; i < state.catalogue.regionCount; ++i)
        if (state.catalogue.regions[static_cast<std::size_t>(i)].Name ==
            state.choices.selectedRegionName)
            region = &state.catalogue.regions[static_cast<std::size_t>(i)];
    if (region) {
        // The count is capped at kMaxBillingServers. A count of 0 gives an empty server list, as
        // does a region name that is not found.
        const int count = std::min(region->billingServerCount, kMaxBillingServers);
        for (int i = 0; i < count; ++i)
            choice.servers.push_back({region->billingAddresses[static_cast<std::size_t>(i)],
                                      region->billingPorts[static_cast<std::size_t>(i)]});
    }
    choice.rememberedGameId = state.choices.GameID;
    return choice;
}

// Uses the PIP of the first region with the chosen name as the host, and the game code as the
// page: code 3 gives /news/3.html.
std::string WizardFlow::regionNewsUrl() const {
    const LauncherState& state = m_core.state();
    std::string pip;
    for (int i = 0; i < state.catalogue.regionCount; ++i)
        if (state.catalogue.regions[static_cast<std::size_t>(i)].Name ==
            state.choices.selectedRegionName) {
            pip = state.catalogue.regions[static_cast<std::size_t>(i)].PIP;
            break;
        }
    return "http://" + pip + "/news/" + std::to_string(state.choices.selectedGameCode) + ".html";
}

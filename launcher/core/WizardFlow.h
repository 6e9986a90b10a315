#pragma once

#include "launcher/core/WizardSteps.h"
#include "launcher/session/LoginSession.h"

#include <string>

class LauncherCore;
class MessagePrompt;
class WizardLoginPort;
class WizardView;

// What the wizard does when the player acts: Next and Back with the skip rules, the game and
// region choices and what they remember, the patcher's run, the game-ID choice, the login's
// choice of servers and the end of the wizard with the game's start. It has no window: the
// view shows what it decides, the login port carries the login.
class WizardFlow {
public:
    WizardFlow(LauncherCore& core, WizardView& view, MessagePrompt& prompt);

    // The login is made after the flow it reports to; the flow uses it from then on.
    void attachLogin(WizardLoginPort& login) { m_login = &login; }

    const WizardSteps& steps() const { return m_steps; }
    int step() const { return m_steps.step(); }
    // A failure has ended the launcher; Next does nothing more.
    bool ended() const { return m_ended; }
    bool showingCatalogueNews() const { return m_catalogueNews; }

    void next();
    void back();

    // Shows `step`: its look, its list and what showing it starts (the add-game hint, the
    // patcher's run once a region is chosen, the region's news).
    void showStep(int step);
    // The automatic selection of the start-up: the login step's look, without running the
    // patcher (the remembered region is confirmed only when the player confirms it).
    void showLoginStepFromStart();
    // Brings the login helpers and the Next button in line with the current step.
    void refresh();
    // An accepted login: the game-ID step, or on past it by the skip rule.
    void advanceAfterLogin();

    // The add button: a game from a folder on the game list, the game's account page at the
    // login and game-ID steps.
    void addGameOrCreateId();
    // The remove button: the game's configuration program at the game-ID step, removing the
    // selected game (once confirmed) on the game list.
    void removeGameOrSettings();
    void toggleNews();

    // The chosen game and region as the login needs them: the region's billing servers.
    LoginChoice loginChoice() const;
    std::string regionNewsUrl() const;

private:
    void nextAtGameId();
    void runPatcherForChosenRegion();
    void endWizard();
    void shutdownEngine();
    void message(const std::string& text, const char* caption);

    LauncherCore& m_core;
    WizardView& m_view;
    MessagePrompt& m_prompt;
    WizardLoginPort* m_login = nullptr;
    WizardSteps m_steps;
    bool m_catalogueNews = true;
    bool m_ended = false;
};

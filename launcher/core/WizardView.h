#pragma once

#include "launcher/core/LauncherHost.h"

#include <functional>
#include <string>

// The wizard's window as its flow sees it: it shows what the flow decided and reports what
// the player picked. Tests implement it with a recorder.
class WizardView : public GameListView {
public:
    // The list's selected row (-1 when none) and that row's text.
    virtual int selectedRow() const = 0;
    virtual std::string selectedText() const = 0;

    // Lays out the buttons, edits, list and title of `step` (WizardSteps::viewOf) and takes
    // the focus. The list's content is the flow's business.
    virtual void showStepLook(int step) = 0;
    virtual void setNextLook(bool lastStep) = 0;
    // The login step's helpers (the keyboard button, the caps-lock watch) are on at that step
    // only; either way the on-screen keyboard and the caps-lock balloon are put away.
    virtual void setLoginHelpers(bool loginStep) = 0;
    virtual void showAddGameHint() = 0;
    virtual void hideHint() = 0;
    // Navigates the news browser; the news button shows which news is on.
    virtual void showNews(const std::string& url, bool catalogueNews) = 0;

    // The auto-complete question after a region: true when accepted. `rememberNoPrompt` gets
    // the "do not ask again" box at each click, so it holds even when the question is declined.
    virtual bool askAutoSelect(const std::function<void(int noPrompt)>& rememberNoPrompt) = 0;
    // The add-game folder dialog; empty when the player cancelled.
    virtual std::string chooseGameFolder() = 0;
    virtual void openAddress(const std::string& url) = 0;

    // The game runs: the wizard waits in the notification area.
    virtual void goToTray() = 0;
    // A failure has been shown: the launcher ends at once with this code.
    virtual void endLauncher(int exitCode) = 0;
    // The game could not start: the launcher's message loop ends with this code once the
    // current event is done.
    virtual void leaveEventLoop(int exitCode) = 0;
};

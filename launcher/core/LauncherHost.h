#pragma once

#include "platform/MessageBox.h"
#include "platform/Process.h"

#include <string>

// The narrow window side the launcher logic talks to. The logic decides what is shown and
// when; the windows only show it. Tests implement these with plain recorders.

// Which window owns a message box: the launcher view (start-up and update checks), the
// wizard dialog (choices of the player), or none.
enum class MessageOwner { View, Wizard, None };

class MessagePrompt {
public:
    virtual ~MessagePrompt() = default;
    // A modal message box; returns after the player has answered.
    virtual MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                        MessageBoxButtons buttons, MessageOwner owner) = 0;
    // Waits until a program the launcher started (the patcher, the configuration program)
    // has ended and gives its exit code. The windows decide how to wait: they keep drawing
    // and answering the desktop, and take no input meanwhile.
    virtual int waitForExit(Process& program) { return program.wait(); }

    // A failure's box: the caption every failure box of the programs carries, an OK button.
    void showError(const std::string& text, MessageOwner owner);
};

// The wizard's list box: games at step 0, regions at step 1, the summary when the region is
// confirmed.
class GameListView {
public:
    virtual ~GameListView() = default;
    virtual void resetContent() = 0;
    // Appends an item and returns its position.
    virtual int addString(const std::string& text) = 0;
    // The item is 32 pixels high and shows the picture of the game with this code (0..9).
    virtual void setItemGameIcon(int position, int gameCode) = 0;
    virtual void setCurSel(int position) = 0;
};

// What the start-up sequence needs from the launcher view and its dialogs. The sequence runs
// beside the window's thread; the view's side carries each call out on that thread.
class StartupHost : public MessagePrompt {
public:
    // The progress dialog: created and shown once at the start.
    virtual void showProgressDialog() = 0;
    // A status step: the text in control 1001, the bar at `percent` (0..100), painted at
    // once.
    virtual void setProgressStep(const std::string& text, int percent) = 0;
    // Creates the wizard and the on-screen keyboard (neither shown yet), then hides and
    // destroys the progress dialog.
    virtual void createWizard() = 0;
    // The wizard's news browser in silent mode, navigated to `url`. Must not delay the
    // wizard's first showing (the browser is revealed later by the wizard's timer).
    virtual void navigateNews(const std::string& url) = 0;
    // The wizard's list, once the wizard exists.
    virtual GameListView& gameList() = 0;
    // Automatic selection: the wizard goes straight to its login step (step 2): lays it
    // out, enables what that step needs, repaints and starts its caps-lock timer.
    virtual void showLoginStep() = 0;
    // Focus, activate and show the wizard; user name and password limited to 16 characters.
    virtual void showWizard() = 0;
};

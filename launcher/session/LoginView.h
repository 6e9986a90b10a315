#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/session/LoginTexts.h"
#include "launcher/session/SecretText.h"

// What the login needs from the wizard window. The login decides; the window shows. Every
// call comes on the user-interface thread, some of them from inside the engine's tick.
class LoginView {
public:
    enum class LogLevel { Info, Warning, Error };
    // The wizard's buttons that carry the balloons after a login.
    enum class BalloonAnchor { CreateGameId, GameSettings };

    virtual ~LoginView() = default;

    virtual void hideKeyboard() = 0;
    // Reads the user-name and password edits (the wizard allows each read just before it).
    virtual void readCredentials(std::string& user, SecretText& password) = 0;
    // A modal message box with an OK button.
    virtual void messageBox(std::string_view caption, std::string_view text) = 0;
    // The wizard's refresh after an action.
    virtual void refresh() = 0;
    // The agreement dialog, modal; true when the player accepted on its second page.
    virtual bool showAgreement(int gameCode) = 0;

    // The wizard's list during the attempt.
    virtual void appendListItem(std::string_view text) = 0;
    virtual void removeLastListItem() = 0;

    virtual void enableNavigation(bool enable) = 0; // Next and Back
    virtual void enableEdits(bool enable) = 0;      // user name and password

    // Window timers; the window calls LoginSession::OnTimer when one fires. Starting a
    // running timer restarts its period.
    virtual void startTimer(int id, int periodMs) = 0;
    virtual void stopTimer(int id) = 0;

    // After an accepted login: step + 1 and the skip-forward rule, which may end the wizard
    // (game started, engine shut down through LoginSession::ShutdownEngine, back at the
    // login step). Then whether the wizard stands at the game-ID step.
    virtual void advanceAfterLogin() = 0;
    virtual bool atGameIdStep() = 0;
    virtual void showGameIdView() = 0;
    virtual void focusList() = 0;

    // The game-ID list.
    virtual void showBalloon(BalloonAnchor anchor, std::string_view text) = 0;
    virtual void clearList() = 0;
    virtual void appendGameId(std::string_view text, Rgb colour) = 0;
    virtual void selectListItem(int index) = 0;

    // The HTML log. Texts are complete lines, never formats.
    virtual void log(LogLevel level, std::string_view text) = 0;

    // Message 2 from the server: an empty message box with the application's caption.
    virtual void showServerNotice() = 0;
};

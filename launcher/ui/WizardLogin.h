#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

#include "launcher/core/GameLaunch.h"
#include "launcher/session/LoginSession.h"

class CLauncher_Dlg_Main;
class COnscreenKeyboardDlg;
class LauncherCore;
class MessagePrompt;

// The wizard's login steps: the login session behind the login view, the window timers it
// asks for, the engine's tick from the message loop, the on-screen keyboard and the game's
// start. The wizard dialog calls in at Next, Back and its buttons; the session calls back
// through LoginView.
class WizardLogin : public QObject, public LoginView {
    Q_OBJECT

public:
    WizardLogin(CLauncher_Dlg_Main& wizard, LauncherCore& core, MessagePrompt& prompt);
    ~WizardLogin() override;

    // Next at the login step. False when the agreement was declined: the wizard then leaves
    // its buttons as they are.
    bool Login();
    // Closes the login channel and shuts the engine down (after the tick, when inside one).
    void ShutdownEngine();
    // What the game client gets from the login, with the chosen game ID.
    GameClientSession Session(const std::string& gameIdName) const;
    std::int16_t GameIdState(int index) const { return m_session->GameIdState(index); }
    std::string GameIdName(int index) const { return m_session->GameIdName(index); }

    // The on-screen keyboard: the 1020 button toggles it; the password edit gaining the
    // focus shows it.
    void ToggleKeyboard();
    void ShowKeyboardForPassword();
    COnscreenKeyboardDlg* Keyboard() const { return m_keyboard; }

    LoginSession& SessionLogic() { return *m_session; }

    // LoginView
    void HideKeyboard() override;
    void ReadCredentials(std::string& user, SecretText& password) override;
    void MessageBox(std::string_view caption, std::string_view text) override;
    void Refresh() override;
    bool ShowAgreement(int gameCode) override;
    void AppendListItem(std::string_view text) override;
    void RemoveLastListItem() override;
    void EnableNavigation(bool enable) override;
    void EnableEdits(bool enable) override;
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    void AdvanceAfterLogin() override;
    bool AtGameIdStep() override;
    void ShowGameIdView() override;
    void FocusList() override;
    void ShowBalloon(BalloonAnchor anchor, std::string_view text) override;
    void ClearList() override;
    void AppendGameId(std::string_view text, Rgb colour) override;
    void SelectListItem(int index) override;
    void Log(LogLevel level, std::string_view text) override;
    void ShowServerNotice() override;

private:
    class Settings;
    LoginChoice currentChoice();
    void placeKeyboard();

    CLauncher_Dlg_Main& m_wizard;
    LauncherCore& m_core;
    MessagePrompt& m_prompt;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<LoginSession> m_session;
    COnscreenKeyboardDlg* m_keyboard = nullptr;
    QTimer m_timeOutTimer; // 100
    QTimer m_tickTimer;    // 7456
    QTimer m_answerTimer;  // keeps the loop turning while an answer is awaited
};

// Caps Lock from the X11 keyboard state; off where there is no X11 display.
bool capsLockOn();

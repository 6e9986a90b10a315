#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

#include "launcher/core/WizardLoginPort.h"
#include "launcher/session/LoginSession.h"

class CBalloonTip;
class CBmpButton;
class COnscreenKeyboardDlg;
class CSkinEdit;
class CSkinListBox;
class MessagePrompt;
class QWidget;
class WizardFlow;

// The wizard's controls that the login shows its work in.
struct LoginControls {
    CSkinEdit* userEdit = nullptr;
    CSkinEdit* passwordEdit = nullptr;
    CSkinListBox* list = nullptr;
    CBmpButton* next = nullptr;
    CBmpButton* back = nullptr;
    CBmpButton* addGame = nullptr;    // "create a game ID" at the login steps
    CBmpButton* removeGame = nullptr; // "game settings" at the game-ID step
    CBalloonTip* balloon = nullptr;
    std::function<bool()> userEditFocused;
};

// The wizard's login: the login session behind the login view, the window timers it asks
// for, the engine's tick from the message loop and the on-screen keyboard. The wizard's flow
// uses it through WizardLoginPort; the session's moves of the wizard go back to the flow.
class WizardLogin : public QObject, public LoginView, public WizardLoginPort {
    Q_OBJECT

public:
    // The session keeps the agreements' acceptance in `settings`.
    WizardLogin(QWidget& wizard, LoginControls controls, WizardFlow& flow, MessagePrompt& prompt,
                LoginSettings& settings);
    ~WizardLogin() override;

    // WizardLoginPort
    bool logIn(const LoginChoice& choice) override;
    BillingServerAddress currentServer() const override;
    // After the tick, when inside one.
    void shutdownEngine() override;
    std::int16_t gameIdState(int index) const override;
    std::string gameIdName(int index) const override;
    GameClientSession clientSession(const std::string& gameIdName) const override;

    // The on-screen keyboard: the 1020 button toggles it; the password edit gaining the
    // focus shows it.
    void toggleKeyboard();
    void showKeyboardForPassword();
    COnscreenKeyboardDlg* keyboard() const { return m_keyboard; }

    LoginSession& sessionLogic() { return *m_session; }

    // LoginView
    void hideKeyboard() override;
    void readCredentials(std::string& user, SecretText& password) override;
    void messageBox(std::string_view caption, std::string_view text) override;
    void refresh() override;
    bool showAgreement(int gameCode) override;
    void appendListItem(std::string_view text) override;
    void removeLastListItem() override;
    void enableNavigation(bool enable) override;
    void enableEdits(bool enable) override;
    void startTimer(int id, int periodMs) override;
    void stopTimer(int id) override;
    void advanceAfterLogin() override;
    bool atGameIdStep() override;
    void showGameIdView() override;
    void focusList() override;
    void showBalloon(BalloonAnchor anchor, std::string_view text) override;
    void clearList() override;
    void appendGameId(std::string_view text, Rgb colour) override;
    void selectListItem(int index) override;
    void log(LogLevel level, std::string_view text) override;
    void showServerNotice() override;

private:
    void placeKeyboard();

    QWidget& m_wizard;
    LoginControls m_controls;
    WizardFlow& m_flow;
    MessagePrompt& m_prompt;
    LoginSettings& m_settings;
    std::unique_ptr<LoginSession> m_session;
    COnscreenKeyboardDlg* m_keyboard = nullptr;
    QTimer m_timeOutTimer; // 100
    QTimer m_tickTimer;    // 7456
    QTimer m_answerTimer;  // keeps the loop turning while an answer is awaited
};

// Caps Lock from the X11 keyboard state; off where there is no X11 display.
bool capsLockOn();

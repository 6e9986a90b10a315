#pragma once

#include "launcher/core/LauncherHost.h"
#include "launcher/core/WizardSteps.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

class CBalloonTip;
class CBmpButton;
class CExplorer1;
class CSkinEdit;
class CSkinListBox;
class GlobalHotkey;
class LauncherCore;
class QLabel;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class WizardLogin;

// What the wizard asks of the program around it.
struct WizardActions {
    // End the launcher with this exit code after a failure that has been shown.
    std::function<void(int)> endLauncher;
    // End the launcher normally (Exit confirmed, or Exit from the tray menu).
    std::function<void()> quit;
    std::function<void()> showAbout;
    // Show or hide the hidden main frame along with the wizard.
    std::function<void(bool)> showFrame;
    // The add-game folder dialog; an empty text when the player cancelled. Default: the
    // system's folder dialog.
    std::function<QString()> chooseFolder;
};

// The launcher's one visible window: the wizard that leads the player through choosing a
// game, a region, logging in, choosing a game ID and a galaxy. The step logic lives in
// WizardSteps and the work in LauncherCore; this class lays out the controls and carries
// out their decisions.
class CLauncher_Dlg_Main : public QDialog, public GameListView {
    Q_OBJECT

public:
    // Timer ids and periods of the dialog.
    static constexpr int browserRevealMs = 1600; // timer 101
    static constexpr int capsCheckMs = 100;      // timer 874
    static constexpr int trayIconId = 128;

    CLauncher_Dlg_Main(LauncherCore& core, MessagePrompt& prompt, WizardActions actions,
                       QWidget* parent = nullptr);
    ~CLauncher_Dlg_Main() override;

    // The wizard's list as the launcher logic fills it.
    void resetContent() override;
    int addString(const std::string& text) override;
    void setItemGameIcon(int position, int gameCode) override;
    void setCurSel(int position) override;

    // The automatic selection of the start-up: the login step's controls, without running
    // the patcher (the remembered region is confirmed only when the player confirms it).
    void showLoginStep();
    // Shows the view of `step` (see WizardSteps::viewOf) and gives the dialog the focus.
    void showStepView(int step);
    // Brings the buttons and timers in line with the current step.
    void refresh();

    void Next();
    void Back();

    // Minimise to the notification area, and back.
    void toTray();
    void fromTray();
    bool inTray() const { return m_inTray; }
    void removeTrayIcon();

    WizardSteps& steps() { return m_steps; }
    CExplorer1* browser() const { return m_browser; }
    bool browserShown() const { return m_browserShown; }
    bool showingCatalogueNews() const { return m_showingCatalogueNews; }
    bool userEditFocused() const { return m_userEditFocused; }
    bool hotkeyRegistered() const;
    CBalloonTip* infoBalloon() const { return m_infoBalloon; }
    CBalloonTip* capsBalloon() const { return m_capsBalloon; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    void createControls();
    void registerHotkey();
    void setNextLook(bool lastStep);
    void setNewsLook(bool catalogueNews);
    void setTitle(int step);
    std::string selectedItemText() const;
    MessageBoxAnswer message(const std::string& text, const std::string& caption,
                             MessageBoxButtons buttons = MessageBoxButtons::Ok);
    void runPatcherForChosenRegion();
    void endWizard();
    std::string regionNewsUrl() const;

    // Handlers of the buttons and timers.
    void confirmExit();
    void addGameOrCreateId();
    void removeGameOrSettings();
    void toggleNews();
    void toggleKeyboard();
    void revealBrowser();
    void checkCapsLock();
    void trayActivated(int reason);

    // The login and game-ID steps (WizardLogin carries the login). nextAtLogin is false
    // when the agreement was declined: no refresh then.
    bool nextAtLogin();
    void nextAtGameId();
    // After an accepted login: the game-ID step, or on past it by the skip rule.
    void advanceAfterLogin();
    void shutdownEngine();
    friend class WizardLogin;

    LauncherCore& m_core;
    MessagePrompt& m_prompt;
    WizardActions m_actions;
    WizardSteps m_steps;

    CBmpButton* m_next = nullptr;
    CBmpButton* m_exit = nullptr;
    CBmpButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    CSkinListBox* m_list = nullptr;
    CSkinEdit* m_userEdit = nullptr;
    CSkinEdit* m_passwordEdit = nullptr;
    CBmpButton* m_addGame = nullptr;
    QLabel* m_version = nullptr;
    CBmpButton* m_removeGame = nullptr;
    CBmpButton* m_keyboard = nullptr;
    CExplorer1* m_browser = nullptr;
    CBmpButton* m_news = nullptr;
    QPushButton* m_empty = nullptr;

    CBalloonTip* m_infoBalloon = nullptr;
    CBalloonTip* m_capsBalloon = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    GlobalHotkey* m_hotkey = nullptr;
    WizardLogin* m_login = nullptr;
    // The chosen game ID without its state word; handed to the game client.
    std::string m_gameIdName;
    QTimer m_browserTimer; // 101
    QTimer m_capsTimer;    // 874

    bool m_inTray = false;
    bool m_browserShown = false;
    bool m_showingCatalogueNews = true;
    bool m_userEditFocused = false;
    bool m_capsShown = false;
    // A failure has ended the launcher; nothing more happens in this dialog.
    bool m_ended = false;
};

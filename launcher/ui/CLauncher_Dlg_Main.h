#pragma once

#include "launcher/core/WizardFlow.h"
#include "launcher/core/WizardView.h"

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
// game, a region, logging in, choosing a game ID and a galaxy. What happens at each step is
// WizardFlow's to decide; this class lays out the controls, hands the player's clicks to the
// flow and shows what it decides.
class CLauncher_Dlg_Main : public QDialog, public WizardView {
    Q_OBJECT

public:
    // Timer ids and periods of the dialog.
    static constexpr int kBrowserRevealMs = 1600; // timer 101
    static constexpr int kCapsCheckMs = 100;      // timer 874
    static constexpr int kTrayIconId = 128;

    CLauncher_Dlg_Main(LauncherCore& core, MessagePrompt& prompt, WizardActions actions,
                       QWidget* parent = nullptr);
    ~CLauncher_Dlg_Main() override;

    // WizardView
    void resetContent() override;
    int addString(const std::string& text) override;
    void setItemGameIcon(int position, int gameCode) override;
    void setCurSel(int position) override;
    int selectedRow() const override;
    std::string selectedText() const override;
    void showStepLook(int step) override;
    void setNextLook(bool lastStep) override;
    void setLoginHelpers(bool loginStep) override;
    void showAddGameHint() override;
    void hideHint() override;
    void showNews(const std::string& url, bool catalogueNews) override;
    bool askAutoSelect(const std::function<void(int)>& rememberNoPrompt) override;
    std::string chooseGameFolder() override;
    void openAddress(const std::string& url) override;
    void goToTray() override { toTray(); }
    void endLauncher(int exitCode) override;
    void leaveEventLoop(int exitCode) override;

    // The automatic selection of the start-up (see WizardFlow::showLoginStepFromStart).
    void showLoginStep() { m_flow.showLoginStepFromStart(); }

    void Next() { m_flow.next(); }
    void Back() { m_flow.back(); }

    // Minimise to the notification area (to the taskbar where the desktop has none), and
    // back.
    void toTray();
    void fromTray();
    bool inTray() const { return m_inTray; }
    // Whether the last hiding went to the notification area's icon.
    bool trayIconShown() const { return m_trayIconShown; }
    void removeTrayIcon();

    const WizardFlow& flow() const { return m_flow; }
    const WizardSteps& steps() const { return m_flow.steps(); }
    WizardLogin& login() const { return *m_login; }
    CExplorer1* browser() const { return m_browser; }
    bool browserShown() const { return m_browserShown; }
    bool showingCatalogueNews() const { return m_flow.showingCatalogueNews(); }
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
    void setNewsLook(bool catalogueNews);
    void setTitle(int step);
    MessageBoxAnswer message(const std::string& text, const std::string& caption,
                             MessageBoxButtons buttons = MessageBoxButtons::Ok);

    // Handlers of the buttons and timers.
    void confirmExit();
    void toggleKeyboard();
    void revealBrowser();
    void checkCapsLock();
    void trayActivated(int reason);

    LauncherCore& m_core;
    MessagePrompt& m_prompt;
    WizardActions m_actions;
    WizardFlow m_flow;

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
    QTimer m_browserTimer; // 101
    QTimer m_capsTimer;    // 874

    bool m_inTray = false;
    bool m_trayIconShown = false;
    bool m_browserShown = false;
    bool m_userEditFocused = false;
    bool m_capsShown = false;
};

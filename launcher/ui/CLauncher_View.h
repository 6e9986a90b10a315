#pragma once

#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherHost.h"
#include "launcher/core/StartupSequence.h"

#include <QWidget>

#include <memory>
#include <optional>

class CLauncher_Dlg_Main;
class CLauncher_Dlg_Update;

// The launcher view: a child of the hidden frame with nothing to paint. It owns the launcher
// state and the dialogs, and is the start-up sequence's window side.
class CLauncher_View : public QWidget, public StartupHost {
    Q_OBJECT

public:
    // How the program ends after a failure it has shown; by default the process ends at once
    // with that code, as a failing start-up must. Tests replace it.
    using EndLauncher = std::function<void(int)>;

    explicit CLauncher_View(QWidget* parent = nullptr, EndLauncher endLauncher = {});
    ~CLauncher_View() override;

    // The start-up sequence; nothing when the wizard is on screen, otherwise the exit code.
    std::optional<int> runStartup(const StartupOptions& options);

    // Handles a frame command; false when it is not the view's.
    bool onCommand(int command);

    LauncherCore& core() { return m_core; }
    CLauncher_Dlg_Main* wizard() const { return m_wizard.get(); }
    CLauncher_Dlg_Update* progressDialog() const { return m_progress.get(); }

    // Ends the program normally: removes the tray icon and leaves the event loop with 0.
    void quit();
    void showAbout();

    // MessagePrompt
    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override;
    int waitForExit(Process& program) override;
    // StartupHost
    void showProgressDialog() override;
    void setProgressStep(const std::string& text, int percent) override;
    void createWizard() override;
    void navigateNews(const std::string& url) override;
    GameListView& gameList() override;
    void showLoginStep() override;
    void showWizard() override;

private:
    LauncherCore m_core;
    EndLauncher m_endLauncher;
    std::unique_ptr<CLauncher_Dlg_Update> m_progress;
    std::unique_ptr<CLauncher_Dlg_Main> m_wizard;
};

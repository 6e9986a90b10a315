#include "launcher/ui/CLauncher_View.h"

#include "common/HtmlLog.h"
#include "launcher/ui/CAboutDlg.h"
#include "launcher/ui/CExplorer1.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CLauncher_Dlg_Update.h"
#include "launcher/ui/CMainFrame.h"
#include "launcher/ui/WindowThreadStartupHost.h"
#include "platform/ui/JobHost.h"
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Ends the process where it stands: a start-up or patcher failure ends the launcher without
// unwinding its windows (and without closing the log's HTML body).
[[noreturn]] void endProcessNow(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

CLauncher_View::CLauncher_View(QWidget* parent, EndLauncher endLauncher)
    : QWidget(parent), m_endLauncher(std::move(endLauncher)) {
    setObjectName("launcherView");
    if (!m_endLauncher)
        m_endLauncher = endProcessNow;
    LogOpen(LogVariant::Launcher);
}

CLauncher_View::~CLauncher_View() {
    // The wizard goes first: it unregisters its hotkey and closes an open login.
    m_wizard.reset();
    m_progress.reset();
    LogClose();
}

std::optional<int> CLauncher_View::runStartup(const StartupOptions& options) {
    // The sequence waits on the update server for up to its stall limit: it runs beside the
    // window's thread, which keeps the progress dialog drawn and answering the desktop.
    WindowThreadStartupHost windows(*this);
    std::optional<int> exitCode;
    std::string what;
    constexpr int kCompleted = 0;
    constexpr int kThrew = 1;
    const int outcome = JobHost::run(
        [&] {
            exitCode = StartupSequence(m_core, windows).run(options);
            return kCompleted;
        },
        kThrew, &what);
    if (outcome == kThrew) {
        LogError("启动过程中出现意外错误：%s", htmlEscape(what).c_str());
        return LauncherCore::kExitFailure;
    }
    return exitCode;
}

bool CLauncher_View::onCommand(int command) {
    switch (command) {
    case CMainFrame::commandExit:
        quit();
        return true;
    case CMainFrame::commandAbout:
        showAbout();
        return true;
    default:
        return false;
    }
}

void CLauncher_View::quit() {
    // The tray icon goes with the program, not after it.
    if (m_wizard)
        m_wizard->removeTrayIcon();
    QCoreApplication::exit(0);
}

void CLauncher_View::showAbout() {
    CAboutDlg about(m_wizard && m_wizard->isVisible() ? m_wizard.get() : nullptr);
    about.exec();
}

MessageBoxAnswer CLauncher_View::messageBox(const std::string& text, const std::string& caption,
                                            MessageBoxButtons buttons, MessageOwner owner) {
    QWidget* parent = nullptr;
    if (owner == MessageOwner::Wizard && m_wizard)
        parent = m_wizard.get();
    else if (owner == MessageOwner::View && m_progress && m_progress->isVisible())
        parent = m_progress.get();
    return showMessageBox(parent, text, caption, buttons);
}

int CLauncher_View::waitForExit(Process& program) {
    // An exit code no caller takes for success or a known failure.
    constexpr int kWaitFailed = -1;
    return JobHost::run([&program] { return program.wait(); }, kWaitFailed);
}

void CLauncher_View::showProgressDialog() {
    m_progress = std::make_unique<CLauncher_Dlg_Update>();
    m_progress->show();
}

void CLauncher_View::setProgressStep(const std::string& text, int percent) {
    if (m_progress)
        m_progress->setStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                              percent);
}

void CLauncher_View::createWizard() {
    WizardActions actions;
    actions.endLauncher = [this](int code) { m_endLauncher(code); };
    actions.quit = [this] { quit(); };
    actions.showAbout = [this] { showAbout(); };
    actions.showFrame = [](bool) {}; // the frame is never on screen
    m_wizard = std::make_unique<CLauncher_Dlg_Main>(m_core, *this, std::move(actions));
    if (m_progress)
        m_progress->hide();
    m_progress.reset();
}

void CLauncher_View::navigateNews(const std::string& url) {
    m_wizard->browser()->Silent(true);
    m_wizard->browser()->Navigate(
        QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
}

GameListView& CLauncher_View::gameList() {
    return *m_wizard;
}

void CLauncher_View::showLoginStep() {
    m_wizard->showLoginStep();
}

void CLauncher_View::showWizard() {
    m_wizard->show();
    m_wizard->raise();
    m_wizard->activateWindow();
    m_wizard->setFocus();
}

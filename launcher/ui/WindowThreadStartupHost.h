#pragma once

#include "launcher/core/LauncherHost.h"
#include "platform/ui/ProgressSink.h"

#include <string>

// The start-up sequence runs as a job beside the window's thread (platform/ui/JobHost.h);
// everything it shows goes through this host, which hands each call to the window's thread
// and waits for it, so the windows are only ever touched there. Progress lines are the
// exception: they go through a ProgressSink without waiting, and a line that a newer one
// replaced before the window's thread came to it is never drawn.
class WindowThreadStartupHost : public StartupHost, public GameListView {
public:
    explicit WindowThreadStartupHost(StartupHost& windows) : m_windows(windows) {}
    WindowThreadStartupHost(const WindowThreadStartupHost&) = delete;
    WindowThreadStartupHost& operator=(const WindowThreadStartupHost&) = delete;

    MessageBoxAnswer messageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageOwner owner) override;
    void showProgressDialog() override;
    void setProgressStep(const std::string& text, int percent) override;
    void createWizard() override;
    void navigateNews(const std::string& url) override;
    GameListView& gameList() override { return *this; }
    void showLoginStep() override;
    void showWizard() override;

    void resetContent() override;
    int addString(const std::string& text) override;
    void setItemGameIcon(int position, int gameCode) override;
    void setCurSel(int position) override;

private:
    struct ProgressStep {
        std::string text;
        int percent = 0;
    };

    StartupHost& m_windows;
    // Drawn while the start-up goes on: a new line's text costs the window's thread a few
    // milliseconds of text layout that the checks need not wait for.
    ProgressSink<ProgressStep> m_progressStep{[&windows = m_windows](const ProgressStep& step) {
        windows.setProgressStep(step.text, step.percent);
    }};
};

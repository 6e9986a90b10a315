#pragma once

#include "launcher/core/LauncherHost.h"

#include <atomic>
#include <memory>

// The start-up sequence runs as a job beside the window's thread (platform/ui/JobHost.h);
// everything it shows goes through this host, which hands each call to the window's thread
// and waits for it, so the windows are only ever touched there. Progress lines are the
// exception: they are handed over without waiting, and a line that a newer one replaced
// before the window's thread came to it is never drawn.
class WindowThreadStartupHost : public StartupHost, public GameListView {
public:
    explicit WindowThreadStartupHost(StartupHost& windows) : m_windows(windows) {}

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
    StartupHost& m_windows;
    // The number of the newest progress line; shared with the lines on their way.
    std::shared_ptr<std::atomic<unsigned>> m_newestStep =
        std::make_shared<std::atomic<unsigned>>(0);
};

#include "launcher/ui/WindowThreadStartupHost.h"

#include "platform/ui/JobHost.h"

MessageBoxAnswer WindowThreadStartupHost::messageBox(const std::string& text,
                                                     const std::string& caption,
                                                     MessageBoxButtons buttons,
                                                     MessageOwner owner) {
    MessageBoxAnswer answer = MessageBoxAnswer::Ok;
    JobHost::onWindowThread([&] { answer = m_windows.messageBox(text, caption, buttons, owner); });
    return answer;
}

void WindowThreadStartupHost::showProgressDialog() {
    JobHost::onWindowThread([this] { m_windows.showProgressDialog(); });
}

void WindowThreadStartupHost::setProgressStep(const std::string& text, int percent) {
    // Drawn while the start-up goes on: a new line's text costs the window's thread a few
    // milliseconds of text layout that the checks need not wait for. The windows outlive
    // this host, which may be gone when the line is drawn.
    const unsigned step = ++*m_newestStep;
    JobHost::showOnWindowThread([&windows = m_windows, newest = m_newestStep, step, text, percent] {
        if (newest->load() == step)
            windows.setProgressStep(text, percent);
    });
}

void WindowThreadStartupHost::createWizard() {
    JobHost::onWindowThread([this] { m_windows.createWizard(); });
}

void WindowThreadStartupHost::navigateNews(const std::string& url) {
    JobHost::onWindowThread([&] { m_windows.navigateNews(url); });
}

void WindowThreadStartupHost::showLoginStep() {
    JobHost::onWindowThread([this] { m_windows.showLoginStep(); });
}

void WindowThreadStartupHost::showWizard() {
    JobHost::onWindowThread([this] { m_windows.showWizard(); });
}

void WindowThreadStartupHost::resetContent() {
    JobHost::onWindowThread([this] { m_windows.gameList().resetContent(); });
}

int WindowThreadStartupHost::addString(const std::string& text) {
    int position = -1;
    JobHost::onWindowThread([&] { position = m_windows.gameList().addString(text); });
    return position;
}

void WindowThreadStartupHost::setItemGameIcon(int position, int gameCode) {
    JobHost::onWindowThread([&] { m_windows.gameList().setItemGameIcon(position, gameCode); });
}

void WindowThreadStartupHost::setCurSel(int position) {
    JobHost::onWindowThread([&] { m_windows.gameList().setCurSel(position); });
}

/*
 * Forwards the start-up job's calls to m_windows inside JobHost::onWindowThread. Calls with an
 * answer write it into a local that the lambda captures by reference, so the local must outlive
 * the lambda's run. The list methods fetch gameList() from m_windows inside the lambda, which
 * keeps even that lookup on the window's thread. Only setProgressStep takes another path, through
 * m_progressStep.
 */
#include "launcher/ui/WindowThreadStartupHost.h"

#include "platform/ui/JobHost.h"

MessageBoxAnswer WindowThreadStartupHost::messageBox(const std::string& text,
                                                     const std::string& caption,
                                                     MessageBoxButtons buttons,
                                                     MessageOwner owner) {
    MessageBoxAnswer answer = MessageBoxAnswer::Ok;
    // The lambda borrows the arguments and answer from this stack frame; that holds only because
    // the call waits until the lambda has run.
    JobHost::onWindowThread([&] { answer = m_windows.messageBox(text, caption, buttons, owner); });
    return answer;
}

void WindowThreadStartupHost::showProgressDialog() {
    JobHost::onWindowThread([this] { m_windows.showProgressDialog(); });
}

void WindowThreadStartupHost::setProgressStep(const std::string& text, int percent) {
    m_progressStep.update([&](ProgressStep& step) {
        // The step is replaced whole, so a text is never paired with the percentage of another
        // call.
        step = ProgressStep{text, percent};
        return true;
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
    // The starting value only; the list's own addString supplies the position returned.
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

#include "relauncher/CRelauncher_View.h"

#include "common/HtmlLog.h"
#include "platform/ui/JobHost.h"
#include "platform/ui/MessageBox.h"
#include "relauncher/CUpdate_Dlg.h"
#include "relauncher/RelauncherTexts.h"
#include "relauncher/UpdateSequence.h"

#include <optional>

CRelauncher_View::CRelauncher_View() {
    LogOpen(LogVariant::Relauncher);
}

CRelauncher_View::~CRelauncher_View() = default;

int CRelauncher_View::run(const std::vector<std::string>& tokens) {
    // The sequence waits for the old launcher and downloads the new one: it runs beside the
    // window's thread, which keeps the window drawn and answering the desktop.
    std::optional<UpdateOutcome> outcome;
    std::string what;
    JobHost::run(
        [&] {
            UpdateSequence sequence(*this);
            outcome = sequence.run(tokens);
            return UpdateSequence::kExitReplaced;
        },
        UpdateSequence::kExitFailed, &what);
    if (!outcome)
        outcome = UpdateOutcome{UpdateSequence::kExitFailed,
                                FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, what}};
    if (outcome->failure)
        reportFailure(*this, *outcome->failure);
    return outcome->exitCode;
}

// Each call comes from the sequence's thread: the window is made and boxes are shown on the
// window's thread, waiting for it; lines and bars are drawn there without holding the
// sequence up.

void CRelauncher_View::showWindow() {
    JobHost::onWindowThread([this] {
        if (!m_dialog)
            m_dialog = std::make_unique<CUpdate_Dlg>();
        m_dialog->centreOnDesktop();
        m_dialog->show();
    });
}

void CRelauncher_View::setLine(Line, const std::string& text) {
    m_shown.update([&](Shown& shown) {
        shown.line = text;
        return true;
    });
}

void CRelauncher_View::setBar(Bar, int percent) {
    m_shown.update([&](Shown& shown) {
        shown.percent = percent;
        return true;
    });
}

void CRelauncher_View::draw(const Shown& shown) {
    if (!m_dialog)
        return;
    if (shown.line)
        m_dialog->setStatus(QString::fromStdString(*shown.line));
    if (shown.percent)
        m_dialog->setProgress(*shown.percent);
}

MessageBoxAnswer CRelauncher_View::showBox(const std::string& text, const std::string& caption,
                                           MessageBoxButtons buttons, MessageBoxIcon icon) {
    MessageBoxAnswer answer = MessageBoxAnswer::Ok;
    JobHost::onWindowThread(
        [&] { answer = showMessageBox(m_dialog.get(), text, caption, buttons, icon); });
    return answer;
}

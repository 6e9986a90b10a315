#include "relauncher/CRelauncher_View.h"

#include "common/HtmlLog.h"
#include "platform/ui/MessageBox.h"
#include "relauncher/CUpdate_Dlg.h"
#include "relauncher/UpdateSequence.h"

#include <QCoreApplication>

CRelauncher_View::CRelauncher_View() {
    LogOpen(LogVariant::Relauncher);
}

CRelauncher_View::~CRelauncher_View() = default;

int CRelauncher_View::run(const std::vector<std::string>& tokens) {
    UpdateSequence sequence(*this);
    const UpdateOutcome outcome = sequence.run(tokens);
    if (outcome.failure)
        reportFailure(*this, *outcome.failure);
    return outcome.exitCode;
}

void CRelauncher_View::showWindow() {
    if (!m_dialog)
        m_dialog = std::make_unique<CUpdate_Dlg>();
    m_dialog->centreOnDesktop();
    m_dialog->show();
    // Let the window system map the window once; user input stays ignored because no event
    // loop runs afterwards.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_dialog->repaint();
}

void CRelauncher_View::setLine(Line, const std::string& text) {
    if (m_dialog)
        m_dialog->setStatus(QString::fromStdString(text));
}

void CRelauncher_View::setBar(Bar, int percent) {
    if (m_dialog)
        m_dialog->setProgress(percent);
}

MessageBoxAnswer CRelauncher_View::showBox(const std::string& text, const std::string& caption,
                                           MessageBoxButtons buttons, MessageBoxIcon icon) {
    return showMessageBox(m_dialog.get(), text, caption, buttons, icon);
}

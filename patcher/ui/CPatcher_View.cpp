#include "patcher/ui/CPatcher_View.h"

#include "common/HtmlLog.h"
#include "common/HttpFetch.h"
#include "common/HttpGet.h"
#include "patcher/PatchSession.h"
#include "patcher/PatchWorker.h"
#include "patcher/PatcherTexts.h"
#include "patcher/fetch/EarlyRequests.h"
#include "patcher/ui/CPatcher_Main.h"
#include "platform/Path.h"
#include "platform/ui/JobHost.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

CPatcher_View::CPatcher_View() = default;

CPatcher_View::~CPatcher_View() {
    // The job reports to the dialog: it must be gone first.
    m_job.reset();
    m_session.reset();
    m_dialog.reset();
}

namespace {

// Every request of the process says who asks, and shares the player's cap. Set once, before
// the first request: the requests sent at the start read both on their own threads while
// the window is made, and start() comes here again only when none was sent.
void setUpRequests(const PatcherCommandLine& commandLine) {
    static std::once_flag once;
    std::call_once(once, [&commandLine] {
        setHttpAgentName("Patcher");
        setDownloadRateCap(commandLine.maxDownloadKBps * 1024);
    });
}

} // namespace

std::unique_ptr<EarlyRequests>
CPatcher_View::sendEarlyRequests(const std::vector<std::string>& arguments) {
    const PatcherCommandLine commandLine = readPatcherCommandLine(arguments);
    if (!commandLine.valid() || !isProduct50("."))
        return nullptr;
    setUpRequests(commandLine);
    return std::make_unique<EarlyRequests>(commandLine.host);
}

std::optional<int> CPatcher_View::start(const std::vector<std::string>& arguments,
                                        EarlyRequests* early) {
    m_commandLine = readPatcherCommandLine(arguments);
    if (!m_commandLine.valid()) {
        showMessageBox(nullptr, kUsageMessage, kErrorCaption);
        LogError("%s", kUsageLogLine); // the log is not open yet: kept for symmetry, not written
        return patchExitFailed;
    }
    if (!isProduct50(".")) {
        showMessageBox(nullptr, kNot50Message, kNot50Caption);
        LogError("%s", kNot50LogLine);
        return patchExitFailed;
    }

    setUpRequests(m_commandLine);
    m_dialog = std::make_unique<CPatcher_Main>();
    m_dialog->show();
    LogOpen(LogVariant::Patcher);

    m_session = std::make_unique<PatchSession>(m_commandLine.host, *m_dialog);
    m_session->updateKey = loadProgramUpdateKey();
    m_session->gameCode = m_commandLine.gameCode;
    m_session->fullCheck = m_commandLine.verify;
    m_session->early = early;
    // Chosen before the job starts: a quit reads it from the window's thread.
    m_session->usePrivateTemporaryFolder();
    // PatchWorker reports its own failures, exceptions of the run included; what might still
    // escape it is reported here, at the thread's entry.
    m_job = std::make_unique<BackgroundJob>(
        [session = m_session.get()](std::stop_token stop) {
            // The run's own stop learns of the job's stop (a quit).
            const std::stop_callback stopping(stop, [session] { session->stop.request_stop(); });
            try {
                return PatchWorker(*session);
            } catch (const std::exception& e) {
                reportFailure(session->view,
                              FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, e.what()});
            } catch (...) {
                reportFailure(session->view, FlowFailure{kUnexpectedLogLine, kUnexpectedMessage});
            }
            return patchExitFailed;
        },
        [dialog = m_dialog.get()](int exitCode) { dialog->finishWith(exitCode); }, patchExitFailed);
    return std::nullopt;
}

int CPatcher_View::finish(int exitCode) {
    if (m_job && !m_job->finished()) {
        // The worker is not waited for, but what it left in the temporary folder goes,
        // except a large download's part, which the next run continues.
        m_job->requestStop();
        m_session->removeTemporaryFiles(true);
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

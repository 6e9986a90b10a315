#include "patcher/CPatcher_View.h"

#include "common/HtmlLog.h"
#include "common/HttpFetch.h"
#include "patcher/CPatcher_Main.h"
#include "patcher/PatchSession.h"
#include "patcher/PatchWorker.h"
#include "platform/Path.h"
#include "platform/ui/JobHost.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

CPatcher_View::CPatcher_View() = default;

CPatcher_View::~CPatcher_View() {
    // The job reports to the dialog: it must be gone first.
    m_job.reset();
    m_session.reset();
    m_dialog.reset();
}

std::optional<int> CPatcher_View::start(const std::vector<std::string>& arguments) {
    m_commandLine = readPatcherCommandLine(arguments);
    if (!m_commandLine.valid()) {
        showMessageBox(nullptr, "使用方法错误！", "错误");
        LogError("无效的启动参数！"); // the log is not open yet: kept for symmetry, not written
        return patchExitFailed;
    }
    if (!isProduct50(".")) {
        showMessageBox(nullptr,
                       "您使用的《Glimmora》产品不是5.0版本的。\n如果您还在使用4.x或更早的旧版本"
                       "Glimmora，\n请下载离线升级包升级到5.0后再使用本程序。",
                       "5.0更新程序：版本错误");
        LogError("不是Glimmora5.0产品。");
        return patchExitFailed;
    }

    setHttpAgentName("Patcher");
    m_dialog = std::make_unique<CPatcher_Main>();
    m_dialog->show();
    LogOpen(LogVariant::Patcher);

    m_session = std::make_unique<PatchSession>(m_commandLine.host, *m_dialog);
    m_session->updateKey = loadProgramUpdateKey();
    m_session->gameCode = m_commandLine.gameCode;
    // Chosen before the job starts: a quit reads it from the window's thread.
    m_session->usePrivateTemporaryFolder();
    m_job = std::make_unique<BackgroundJob>(
        [session = m_session.get()] {
            try {
                return PatchWorker(*session);
            } catch (const std::exception& e) {
                reportFailure(session->view, FlowFailure{"更新过程中出现意外错误。",
                                                         "更新失败，程序退出。", e.what()});
                return patchExitFailed;
            }
        },
        [dialog = m_dialog.get()](int exitCode) { dialog->finishWith(exitCode); }, patchExitFailed);
    return std::nullopt;
}

int CPatcher_View::finish(int exitCode) {
    if (m_job && !m_job->finished()) {
        // The worker is not waited for, but what it left in the temporary folder goes,
        // except a large download's part, which the next run continues.
        m_session->stopping.store(true);
        m_session->removeTemporaryFiles(true);
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

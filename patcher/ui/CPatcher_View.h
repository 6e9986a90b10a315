#pragma once

#include "patcher/StartupChecks.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CPatcher_Main;
class BackgroundJob;
class EarlyRequests;
struct PatchSession;

// The patcher's process shell: checks the command line and the installation, shows the
// window, runs the update on its worker thread, and settles the exit code.
class CPatcher_View {
public:
    CPatcher_View();
    ~CPatcher_View();
    CPatcher_View(const CPatcher_View&) = delete;
    CPatcher_View& operator=(const CPatcher_View&) = delete;

    // Sends the run's first requests (patcher/fetch/EarlyRequests.h) before the window is made,
    // when the command line and the game folder are ones the run goes on with; else nothing.
    static std::unique_ptr<EarlyRequests>
    sendEarlyRequests(const std::vector<std::string>& arguments);

    // `arguments` as the program received them (the program's name first). Returns the exit
    // code when the program must end before its window runs; otherwise the window is shown
    // and the worker started (taking what `early` fetched), and the caller runs the event
    // loop. `early` must outlive this object.
    std::optional<int> start(const std::vector<std::string>& arguments,
                             EarlyRequests* early = nullptr);

    // Called with the event loop's result. When the player quit while the worker still
    // runs, the process ends here at once, with the run's temporary files removed.
    int finish(int exitCode);

    CPatcher_Main* dialog() const { return m_dialog.get(); }

private:
    PatcherCommandLine m_commandLine;
    std::unique_ptr<CPatcher_Main> m_dialog;
    std::unique_ptr<PatchSession> m_session;
    std::unique_ptr<BackgroundJob> m_job;
};

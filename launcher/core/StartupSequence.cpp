/*
 * Takes the launcher from its command line to a visible wizard, or to an exit code.
 * StartupSequence::run goes through the steps in a fixed order: the launcher's own update, the
 * catalogue refresh, loading the catalogue, then the saved choices, each needing the results of
 * those before. StartupProgress passes the progress of the update steps on to the host's dialog.
 */
#include "launcher/core/StartupSequence.h"

#include "common/CurlOnDemand.h"
#include "common/HtmlLog.h"
#include "launcher/core/Catalogue.h"
#include "launcher/core/LauncherCommandLine.h"
#include "launcher/core/UpdateChecks.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <future>
#include <unistd.h>

namespace {

constexpr int kExitCatalogueUnreadable = 1;

} // namespace

StartupSequence::StartupSequence(LauncherCore& core, StartupHost& host)
    : m_core(core), m_host(host) {}

void StartupProgress::setLine(Line line, const std::string& text) {
    // The dialog has one line; a second one has nowhere to go.
    if (line != Line::Status)
        return;
    // The host takes text and percentage together, so each setter stores its own half and resends
    // the last value of the other.
    m_status = text;
    m_host.setProgressStep(m_status, m_percent);
}

void StartupProgress::setBar(Bar bar, int percent) {
    if (bar != Bar::Overall)
        return;
    m_percent = percent;
    m_host.setProgressStep(m_status, m_percent);
}

// The host's box is called without an icon, so the requested one is dropped.
MessageBoxAnswer StartupProgress::showBox(const std::string& text, const std::string& caption,
                                          MessageBoxButtons buttons, MessageBoxIcon) {
    return m_host.messageBox(text, caption, buttons, MessageOwner::View);
}

namespace {

// Shows what ended the start-up, if anything, and gives the exit code.
int stopWith(ProgressView& view, const LauncherStop& stop) {
    // A stop without a failure is a normal end, such as code 0 after the relauncher has been
    // started.
    if (stop.failure)
        reportFailure(view, *stop.failure);
    return stop.exitCode;
}

} // namespace

std::optional<int> StartupSequence::run(const StartupOptions& options) {
    LauncherState& state = m_core.state();
    // libcurl is loaded while the window's thread makes the progress dialog, so that the first
    // update check does not wait for it (common/CurlOnDemand.h).
    const std::future<std::string> httpLoaded = std::async(std::launch::async, curlLoadProblem);
    StartupProgress progress(m_host);
    progress.showWindow();

    const LauncherCommandLine commandLine = parseLauncherCommandLine(options.commandLine);
    state.choices.gameSectionPrefix = commandLine.gameSectionPrefix;
    state.choices.commandLineGameNumber = commandLine.gameNumber;

    unlink(resolvePath(kRelauncherFileName).c_str());
    waitForPredecessor(commandLine.waitProcessId);

    UpdateCheckContext context;
    context.updateServer = updateServerSetting(m_core.settings().file());
    // The path is settled before the key is loaded, because the key is looked for beside that
    // program. The core gets the same key, which RunPatcher later uses.
    context.programPath =
        options.programPath.empty() ? currentExecutablePath() : options.programPath;
    context.processId = options.processId != 0 ? options.processId : currentProcessId();
    context.updateKey = loadUpdateKeyBeside(context.programPath);
    m_core.setUpdateKey(context.updateKey);

    if (const auto stop = CheckLauncherUpdate(context, progress))
        return stopWith(progress, *stop);
    if (const auto stop = RefreshCatalogue(context, m_core, progress))
        return stopWith(progress, *stop);
    statusStep(progress, "更新完毕，请稍候……", 100);

    // A true result means that the catalogue could not be loaded.
    if (loadCatalogue(state))
        return kExitCatalogueUnreadable;

    LogInfo("开始读取用户设置文件。");
    m_core.settings().writeLastRun();

    m_host.createWizard();
    m_host.navigateNews(state.catalogue.newsUrl);
    m_core.settings().readChoices(m_core.state().choices);

    // The saved numbers are checked against the catalogue just loaded, as it may have changed
    // since they were stored. With 5 games a saved Game of 5 fails, and the player gets the list
    // instead.
    if (state.choices.AutoSelect == 1 && state.choices.Game >= 0 &&
        state.choices.Game < state.catalogue.gameCount && state.choices.Region >= 0 &&
        state.choices.Region < state.catalogue.regionCount) {
        state.choices.selectedGameName = state.catalogue.games[state.choices.Game].Name;
        state.choices.selectedRegionName = state.catalogue.regions[state.choices.Region].Name;
        state.choices.selectedGameIndex = state.choices.Game;
        m_core.ApplyStages();
        m_core.takeGameSelection(state.choices.Game);
        m_host.showLoginStep();
    } else {
        state.choices.selectedGameCode = 1;
        m_core.FillGameList(m_host.gameList());
    }

    m_host.showWizard();
    LogInfo("开始选择游戏。");
    return std::nullopt;
}

#include "launcher/core/StartupSequence.h"

#include "common/HtmlLog.h"
#include "launcher/core/Catalogue.h"
#include "launcher/core/LauncherCommandLine.h"
#include "launcher/core/UpdateChecks.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <unistd.h>

namespace {

constexpr int kExitCatalogueUnreadable = 1;

} // namespace

StartupSequence::StartupSequence(LauncherCore& core, StartupHost& host)
    : m_core(core), m_host(host) {}

void StartupSequence::statusStep(const char* text, int percent) {
    m_host.setProgressStep(text, percent);
    LogInfo("%s", text);
}

std::optional<int> StartupSequence::run(const StartupOptions& options) {
    LauncherState& state = m_core.state();
    m_host.showProgressDialog();

    const LauncherCommandLine commandLine = parseLauncherCommandLine(options.commandLine);
    state.gameSectionPrefix = commandLine.gameSectionPrefix;
    state.commandLineGameNumber = commandLine.gameNumber;

    unlink(resolvePath(kRelauncherFileName).c_str());
    waitForPredecessor(commandLine.waitProcessId);

    UpdateCheckContext context;
    context.updateServer = updateServerSetting(m_core.settings());
    context.programPath =
        options.programPath.empty() ? currentExecutablePath() : options.programPath;
    context.processId = options.processId != 0 ? options.processId : currentProcessId();
    context.updateKey = LoadUpdateKeyBeside(context.programPath);

    if (const auto exitCode = CheckLauncherUpdate(context, m_host))
        return exitCode;
    if (const auto exitCode = RefreshCatalogue(context, m_core, m_host))
        return exitCode;
    statusStep("更新完毕，请稍候……", 100);

    if (loadCatalogue(state))
        return kExitCatalogueUnreadable;

    LogInfo("开始读取用户设置文件。");
    m_core.writeLastRun();

    m_host.createWizard();
    m_host.navigateNews(state.newsUrl);
    m_core.readSettings();

    if (state.AutoSelect == 1 && state.Game >= 0 && state.Game < state.gameCount &&
        state.Region >= 0 && state.Region < state.regionCount) {
        state.selectedGameName = state.games[state.Game].Name;
        state.selectedRegionName = state.regions[state.Region].Name;
        state.selectedGameIndex = state.Game;
        m_core.ApplyStages();
        m_core.takeGameSelection(state.Game);
        m_host.showLoginStep();
    } else {
        state.selectedGameCode = 1;
        m_core.FillGameList(m_host.gameList());
    }

    m_host.showWizard();
    LogInfo("开始选择游戏。");
    return std::nullopt;
}

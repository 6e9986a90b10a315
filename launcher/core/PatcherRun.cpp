#include "launcher/core/LauncherCore.h"

#include "common/HtmlLog.h"
#include "common/SignedStatement.h"
#include "common/UpdateSignature.h"
#include "launcher/core/FolderNames.h"
#include "launcher/core/LauncherTexts.h"
#include "platform/AtomicFile.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <sys/stat.h>

namespace {

constexpr int kPatcherDone = 100;
constexpr int kPatcherFailed = 101;

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The spare patcher checks what the launcher checks: it gets the launcher's root keys and
// threshold beside it before it exists, so a copied patcher never takes an unsigned list.
bool giveKeyTo(const std::string& gameFolder, const UpdateKey& key) {
    if (!key.present())
        return true;
    if (!key.usable()) {
        LogError("更新公钥无法使用，不启动游戏更新程序：%s", htmlEscape(key.problem).c_str());
        return false;
    }
    std::string error;
    if (replaceFileContents(gameFolder + "/" + kUpdateKeyFileName, updateKeyFileText(key), &error))
        return true;
    LogError("%s", htmlEscape(error).c_str());
    return false;
}

} // namespace

const UpdateKey& LauncherCore::updateKey() {
    if (!m_updateKey)
        m_updateKey = loadProgramUpdateKey();
    return *m_updateKey;
}

void LauncherCore::setUpdateKey(const UpdateKey& key) {
    m_updateKey = key;
}

std::optional<int> LauncherCore::RunPatcher(GameListView& list, MessagePrompt& prompt) {
    const int gameIndex = m_state.choices.selectedGameIndex;
    if (gameIndex < 0 || gameIndex >= m_state.catalogue.gameCount)
        return std::nullopt;
    GameInfo& game = m_state.catalogue.games[gameIndex];
    const std::string& gameName = m_state.choices.selectedGameName;

    list.resetContent();
    list.addString("您现在的选择是：");
    const int gameItem = list.addString("游戏：" + gameName);
    if (isSlotGameCode(game.codeValue))
        list.setItemGameIcon(gameItem, game.codeValue);
    list.addString("区域：" + m_state.choices.selectedRegionName);
    list.addString("如果不正确请返回上一步");

    const int regionIndex = findRegion(m_state.choices.selectedRegionName);
    settings().write("Region", regionIndex);
    LogInfo("用户选择了地区：%s", htmlEscape(m_state.choices.selectedRegionName).c_str());

    // A name the region table lacks leaves the values empty: the patcher then refuses its
    // command line and the failure is reported below.
    static const RegionInfo kNoRegion;
    const RegionInfo& region =
        regionIndex >= 0 ? m_state.catalogue.regions[regionIndex] : kNoRegion;
    m_state.login.billingServerAddress = region.billingAddresses[0];
    m_state.login.billingServerPort = region.billingPorts[0];
    m_state.choices.patchServerAddress = region.PIP;
    m_state.choices.patchServerPort = region.PPort;
    m_state.choices.selectedRegionIndex = regionIndex;
    m_state.choices.clientArgs = isSlotGameCode(m_state.choices.selectedGameCode)
                                     ? region.clientArgs[m_state.choices.selectedGameCode]
                                     : std::string();

    if (game.patchedThisRun)
        return std::nullopt;

    const auto startFailed = [&]() -> std::optional<int> {
        LogError("游戏更新程序启动失败！");
        prompt.showError(patcherStartFailedText(gameName), MessageOwner::Wizard);
        ResetSelection();
        return kExitFailure;
    };

    // The catalogue names the patcher; it must be a file inside the game's folder.
    if (!isNameInsideFolder(m_state.choices.patchExe))
        return startFailed();

    const std::string patcherPath = m_state.choices.installFolder + "\\" + m_state.choices.patchExe;
    const std::string patcherFile = resolvePath(patcherPath);
    if (!fileExists(patcherFile)) {
        const std::string spare = game.Code + ".pat";
        // Written whole or not at all, so a failed copy never leaves a truncated program
        // that would be started next time.
        AtomicFileOptions program;
        program.executable = true;
        if (!isPlainFileName(game.Code) ||
            !giveKeyTo(resolvePath(m_state.choices.installFolder), updateKey()) ||
            !replaceFileWithCopy(resolvePath(spare), patcherFile, nullptr, program)) {
            LogError("无法操作目标文件目录！");
            prompt.showError(gameFolderUnusableText(gameName), MessageOwner::Wizard);
            ResetSelection();
            return kExitFailure;
        }
    }

    // Each value is one quoted argument, so a server text cannot add arguments of its own.
    // The game's code tells the Patcher which game's signed list to accept.
    std::string commandLine = quoteCommandLineArgument(patcherPath) + " " +
                              quoteCommandLineArgument(m_state.choices.patchServerAddress) + " " +
                              quoteCommandLineArgument(m_state.choices.patchServerPort) + " " +
                              quoteCommandLineArgument("GAME:" + game.Code);
    if (const int maxKBps = settings().maxDownloadKBps(); maxKBps > 0)
        commandLine += " --max-download-kbps=" + std::to_string(maxKBps);
    auto patcher = Process::start(commandLine, resolvePath(m_state.choices.installFolder));
    if (!patcher)
        return startFailed();

    switch (prompt.waitForExit(*patcher)) {
    case kPatcherDone:
        LogInfo("游戏更新完毕。");
        game.patchedThisRun = true;
        return std::nullopt;
    case kPatcherFailed:
        LogError("游戏更新过程中遇到错误！");
        prompt.showError(updateFailedText(gameName), MessageOwner::Wizard);
        return kExitFailure;
    default:
        LogError("%s", kUnknownPatcherResult);
        prompt.showError(kUnknownPatcherResult, MessageOwner::Wizard);
        return kExitFailure;
    }
}

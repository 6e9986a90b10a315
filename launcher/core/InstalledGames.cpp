/*
 * Keeps three views of the installed games in step: the registry as the lasting record, the
 * `installed` flags and `installPaths` as the in-memory copy, and the wizard's list built from the
 * flags. LoadInstallFolder fills the memory copy for one catalogue entry; adding or removing a
 * game changes registry and memory first and then rebuilds the list through FillGameList. The
 * catalogue must be loaded beforehand, because everything here works by catalogue index or by the
 * names stored there.
 */
#include "launcher/core/InstalledGames.h"

#include "common/HtmlLog.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherTexts.h"
#include "platform/Path.h"
#include "platform/Registry.h"

#include <sys/stat.h>

namespace {

bool fileExists(const std::string& path) {
    struct stat info;
    // A folder of that name passes too, and any stat failure, such as a missing permission, counts
    // as absent.
    return stat(resolvePath(path).c_str(), &info) == 0;
}

bool endsWithSeparator(const std::string& path) {
    // The empty check comes first because back() on an empty string is undefined.
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The catalogue names the key and value and the player's disk the folder; the registry
// refuses text that would read back as something else, and that refusal goes to the log.
bool registryChanged(registry::Result result, const std::string& error) {
    // Only a refusal is logged here; other failures just come back as false.
    if (result == registry::Result::Refused)
        LogWarning("游戏目录未能写入注册表：%s", htmlEscape(error).c_str());
    return result == registry::Result::Ok;
}

bool writeFolderValue(const GameInfo& game, const std::string& folder) {
    std::string error;
    return registryChanged(registry::writeString(game.RegKey, game.RegValue, folder, &error),
                           error);
}

// Creates the key before writing the value. An empty RegKey fails before the registry is touched,
// so such a game can't be recorded.
bool writeInstallFolder(const GameInfo& game, const std::string& folder) {
    std::string error;
    if (game.RegKey.empty() || !registryChanged(registry::createKey(game.RegKey, &error), error))
        return false;
    return writeFolderValue(game, folder);
}

// Outcome of the scan in AddGameFromFolder; it is kept until the list is refilled and then picks
// the log line and the message box.
enum class AddResult { NotFound, Added, Moved, AlreadyListed, NotRecorded };

} // namespace

void LoadInstallFolder(LauncherState& state, int index) {
    GameInfo& game = state.catalogue.games[index];
    if (!game.RegKey.empty() && registry::keyExists(game.RegKey)) {
        // The current location decides even when it lacks the value: the old one is only
        // for games that never had the new key.
        if (const auto folder = registry::readString(game.RegKey, game.RegValue)) {
            state.installed.installPaths[index] = *folder;
            game.installed = true;
        }
        return;
    }
    if (game.OldRegKey.empty() || !registry::keyExists(game.OldRegKey))
        return;
    const auto folder = registry::readString(game.OldRegKey, game.OldRegValue);
    if (!folder)
        return;
    // The old location's folder counts only once it has been copied to the new key; if that write
    // fails, the game stays not installed for this run.
    if (writeInstallFolder(game, *folder)) {
        state.installed.installPaths[index] = *folder;
        game.installed = true;
        game.registeredThisRun = true;
    }
}

// List positions and catalogue indexes differ as soon as a game is not installed: with games 0 and
// 2 installed, game 2 sits at position 1. That is why `remembered` holds the position addString
// returned and not `i`.
void LauncherCore::FillGameList(GameListView& list) {
    list.resetContent();
    int remembered = -1;
    for (int i = 0; i < m_state.catalogue.gameCount; ++i) {
        const GameInfo& game = m_state.catalogue.games[i];
        if (!game.installed)
            continue;
        const int position = list.addString(game.Name);
        if (isSlotGameCode(game.codeValue))
            list.setItemGameIcon(position, game.codeValue);
        if (game.codeValue == m_state.choices.commandLineGameNumber)
            remembered = position;
    }
    // The selection kept in the settings takes precedence over the game named on the command line.
    if (m_state.choices.GameList >= 0 && m_state.choices.GameList < m_state.catalogue.gameCount)
        list.setCurSel(m_state.choices.GameList);
    else if (remembered >= 0)
        list.setCurSel(remembered);
}

bool LauncherCore::SelectGame(GameListView& list) {
    // The lookup goes by name because a list position does not identify a catalogue entry.
    const int index = findGame(m_state.choices.selectedGameName);
    if (index < 0)
        return false;
    m_state.choices.selectedGameIndex = index;
    m_state.choices.Game = index;
    settings().write("Game", index);

    const GameInfo& game = m_state.catalogue.games[index];
    list.resetContent();
    LogInfo("用户选择了游戏：%s", htmlEscape(game.Name).c_str());

    // Copies the game's paths and program names into the choices, which later steps read instead
    // of the catalogue. From here on the same list shows regions.
    takeGameSelection(index);
    for (int i = 0; i < game.regionNameCount; ++i)
        list.addString(game.regionNames[i]);
    if (m_state.choices.RegionList >= 0 && m_state.choices.RegionList < game.regionNameCount)
        list.setCurSel(m_state.choices.RegionList);
    return true;
}

void LauncherCore::AddGameFromFolder(const std::string& folder, GameListView& list,
                                     MessagePrompt& prompt) {
    // File names are appended directly, so "D:\Games" becomes "D:\Games\", while "D:\" stays as it
    // is.
    const std::string working = endsWithSeparator(folder) ? folder : folder + "\\";
    LogInfo("用户选择手工填加游戏。");

    AddResult result = AddResult::NotFound;
    std::string name;
    for (int i = 0; i < m_state.catalogue.gameCount; ++i) {
        GameInfo& game = m_state.catalogue.games[i];
        // Without the empty check, a game with no SpeFile would test the folder itself and match
        // any existing one.
        if (game.SpeFile.empty() || !fileExists(working + game.SpeFile))
            continue;
        name = game.Name;
        if (!game.installed) {
            if (writeInstallFolder(game, folder)) {
                m_state.installed.installPaths[i] = working;
                game.installed = true;
                game.registeredThisRun = true;
                result = AddResult::Added;
                break;
            }
            // Remembered in case no later game can be recorded either.
            result = AddResult::NotRecorded;
            // The scan goes on, so a later match in the same folder replaces both `result` and
            // `name`.
            continue;
        }
        // Set before the question, so it stands when the player declines or the new path can't be
        // written.
        result = AddResult::AlreadyListed;
        const MessageBoxAnswer answer = prompt.messageBox(
            "在新目录发现的游戏已存在于列表中，\n您希望更改游戏路径到新的位置吗？", "提示",
            MessageBoxButtons::YesNo, MessageOwner::Wizard);
        if (answer != MessageBoxAnswer::Yes)
            break;
        // Moving only rewrites the value under an existing key; unlike adding, it never creates
        // one.
        if (!registry::keyExists(game.RegKey) || !writeFolderValue(game, folder))
            break;
        // Memory changes only after the registry write succeeded, so both name the same folder.
        m_state.installed.installPaths[i] = folder;
        game.registeredThisRun = true;
        result = AddResult::Moved;
        break;
    }

    // Runs for every outcome and before the box, so the list is already current when the player
    // reads the message.
    FillGameList(list);

    switch (result) {
    case AddResult::NotFound:
        LogWarning("用户提供的目录不合法！");
        prompt.showError(kNoNewGameInFolder, MessageOwner::Wizard);
        break;
    case AddResult::Added:
        LogInfo("用户填加了游戏：%s", htmlEscape(name).c_str());
        prompt.messageBox(gameAddedText(name), kSuccessCaption, MessageBoxButtons::Ok,
                          MessageOwner::Wizard);
        break;
    case AddResult::Moved:
        LogWarning("游戏目录更改！");
        prompt.messageBox(gameFolderMovedText(name), kSuccessCaption, MessageBoxButtons::Ok,
                          MessageOwner::Wizard);
        break;
    case AddResult::AlreadyListed:
        LogWarning("该游戏已经添加！");
        prompt.showError(gameAlreadyListedText(name), MessageOwner::Wizard);
        break;
    case AddResult::NotRecorded:
        // The folder holds a game, but its install folder could not be stored: saying that
        // the folder holds no game would send the player looking in the wrong place.
        LogError("无法写入游戏《%s》的注册表项！", htmlEscape(name).c_str());
        prompt.showError(gameFolderNotRecordedText(name), MessageOwner::Wizard);
        break;
    }
}

void LauncherCore::RemoveGame(const std::string& name, GameListView& list, MessagePrompt& prompt) {
    LogInfo("用户选择手工移除游戏。");
    const int index = findGame(name);
    if (index < 0)
        return;
    GameInfo& game = m_state.catalogue.games[index];
    // A key with sub-keys stays; the game is still gone from the list for this run.
    if (!game.RegKey.empty())
        registry::deleteKey(game.RegKey);
    game.installed = false;
    m_state.installed.installPaths[index].clear();
    // Removing a different game leaves the remembered choice alone. The reset must precede
    // FillGameList, which would otherwise preselect from the old GameList value.
    if (index == m_state.choices.Game)
        ResetSelection();

    FillGameList(list);
    LogWarning("已经移除注册表项。");
    prompt.messageBox(gameRemovedText(name), kSuccessCaption, MessageBoxButtons::Ok,
                      MessageOwner::Wizard);
}

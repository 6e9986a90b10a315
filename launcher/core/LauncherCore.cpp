#include "launcher/core/LauncherCore.h"

#include "launcher/core/Catalogue.h"

#include <ctime>

LauncherCore::LauncherCore() = default;

LauncherCore::LauncherCore(std::string settingsPath) : m_settings(std::move(settingsPath)) {}

int LauncherCore::getSetting(std::string_view key, int defaultValue) const {
    return m_settings.GetInt(m_state.settingsSection(), key, defaultValue);
}

void LauncherCore::writeSetting(std::string_view key, int value) {
    m_settings.WriteInt(m_state.settingsSection(), key, value);
}

void LauncherCore::readSettings() {
    m_state.AutoSelect = getSetting("AutoSelect", 0);
    m_state.NoPrompt = getSetting("NoPrompt", 0);
    m_state.Game = getSetting("Game", -1);
    m_state.Region = getSetting("Region", -1);
    m_state.GameID = getSetting("GameID", -1);
    m_state.Galaxy = getSetting("Galaxy", -1);
    m_state.GameList = getSetting("GameList", -1);
    m_state.RegionList = getSetting("RegionList", -1);
}

void LauncherCore::writeLastRun() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char date[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    m_settings.WriteString(m_state.settingsSection(), "LastRun", date);
}

void LauncherCore::ResetSelection() {
    m_state.Game = -1;
    m_state.GameList = -1;
    m_state.AutoSelect = 0;
    m_state.NoPrompt = 0;
    writeSetting("Game", -1);
    writeSetting("GameList", -1);
    writeSetting("AutoSelect", 0);
    writeSetting("NoPrompt", 0);
}

void LauncherCore::ApplyStages() {
    const int index = m_state.selectedGameIndex;
    if (index < 0 || index >= m_state.gameCount)
        return;
    m_state.stageSet = stageSetFromText(m_state.games[index].Stages);
}

void LauncherCore::takeGameSelection(int index) {
    const GameInfo& game = m_state.games[index];
    const std::string& installPath = m_state.installPaths[index];
    m_state.installFolder = installPath;
    m_state.clientProgramPath = installPath;
    if (installPath.empty() || (installPath.back() != '\\' && installPath.back() != '/'))
        m_state.clientProgramPath += '\\';
    m_state.clientProgramPath += game.EXE;
    m_state.createUrl = game.CreateURL;
    m_state.selectedGameCode = game.codeValue;
    m_state.patchExe = game.PatchEXE;
    m_state.configExe = game.ConfigEXE;
}

int LauncherCore::findGame(std::string_view name) const {
    for (int i = 0; i < m_state.gameCount; ++i) {
        if (m_state.games[i].Name == name)
            return i;
    }
    return -1;
}

int LauncherCore::findRegion(std::string_view name) const {
    for (int i = 0; i < m_state.regionCount; ++i) {
        if (m_state.regions[i].Name == name)
            return i;
    }
    return -1;
}

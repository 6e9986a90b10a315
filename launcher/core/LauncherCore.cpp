/*
 * Sets up the launcher's state together with its settings, and supplies the name lookups and the
 * copying of a game's values that the wizard's steps build on.
 */
#include "launcher/core/LauncherCore.h"

#include "launcher/core/Catalogue.h"

// The settings keep a reference to m_state.choices, so m_state has to stay declared before
// m_settings.
LauncherCore::LauncherCore() : m_settings(CIniFile(), m_state.choices) {}

LauncherCore::LauncherCore(std::string settingsPath)
    : m_settings(CIniFile(std::move(settingsPath)), m_state.choices) {}

void LauncherCore::ResetSelection() {
    m_settings.forgetSelection(m_state.choices);
}

void LauncherCore::ApplyStages() {
    const int index = m_state.choices.selectedGameIndex;
    // Also covers -1, the value while no game is selected; the stage set then keeps its former
    // content.
    if (index < 0 || index >= m_state.catalogue.gameCount)
        return;
    m_state.choices.stageSet = stageSetFromText(m_state.catalogue.games[index].Stages);
}

void LauncherCore::takeGameSelection(int index) {
    const GameInfo& game = m_state.catalogue.games[index];
    const std::string& installPath = m_state.installed.installPaths[index];
    m_state.choices.installFolder = installPath;
    m_state.choices.clientProgramPath = installPath;
    // Adds a separator only where one is missing: "D:\Games" and "D:\Games\" both give "D:\Games\"
    // before EXE is appended.
    if (installPath.empty() || (installPath.back() != '\\' && installPath.back() != '/'))
        m_state.choices.clientProgramPath += '\\';
    m_state.choices.clientProgramPath += game.EXE;
    m_state.choices.createUrl = game.CreateURL;
    m_state.choices.selectedGameCode = game.codeValue;
    m_state.choices.patchExe = game.PatchEXE;
    m_state.choices.configExe = game.ConfigEXE;
}

// The match is exact, including letter case; the first of two equal names wins, and -1 means none.
int LauncherCore::findGame(std::string_view name) const {
    for (int i = 0; i < m_state.catalogue.gameCount; ++i) {
        if (m_state.catalogue.games[i].Name == name)
            return i;
    }
    return -1;
}

int LauncherCore::findRegion(std::string_view name) const {
    for (int i = 0; i < m_state.catalogue.regionCount; ++i) {
        if (m_state.catalogue.regions[i].Name == name)
            return i;
    }
    return -1;
}

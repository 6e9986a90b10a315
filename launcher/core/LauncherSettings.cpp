/*
 * Maps the launcher's settings onto sections of one ini file. Most calls use the section named by
 * the player's choices, which is worked out anew on each call, so a changed prefix applies from
 * the next read or write.
 */
#include "launcher/core/LauncherSettings.h"

#include <algorithm>
#include <ctime>

LauncherSettings::LauncherSettings(CIniFile file, const PlayerChoices& choices)
    : m_file(std::move(file)), m_choices(choices) {}

int LauncherSettings::get(std::string_view key, int defaultValue) const {
    return m_file.GetInt(m_choices.settingsSection(), key, defaultValue);
}

void LauncherSettings::write(std::string_view key, int value) {
    m_file.WriteInt(m_choices.settingsSection(), key, value);
}

void LauncherSettings::readChoices(PlayerChoices& choices) const {
    choices.AutoSelect = get("AutoSelect", 0);
    choices.NoPrompt = get("NoPrompt", 0);
    // -1 stands for nothing remembered, since 0 is a valid index.
    choices.Game = get("Game", -1);
    choices.Region = get("Region", -1);
    choices.GameID = get("GameID", -1);
    choices.Galaxy = get("Galaxy", -1);
    choices.GameList = get("GameList", -1);
    choices.RegionList = get("RegionList", -1);
}

// Memory and file change together, so a later readChoices can't bring the old selection back.
// Region, GameID, Galaxy and RegionList are kept.
void LauncherSettings::forgetSelection(PlayerChoices& choices) {
    choices.Game = -1;
    choices.GameList = -1;
    choices.AutoSelect = 0;
    choices.NoPrompt = 0;
    write("Game", -1);
    write("GameList", -1);
    write("AutoSelect", 0);
    write("NoPrompt", 0);
}

void LauncherSettings::writeLastRun() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stays empty if the local time can't be determined; LastRun is then written empty.
    char date[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    m_file.WriteString(m_choices.settingsSection(), "LastRun", date);
}

int LauncherSettings::maxDownloadKBps() const {
    // A stored -5 gives 0, as does a missing key.
    return std::max(m_file.GetInt("Launcher", "MaxDownloadKBps", 0), 0);
}

int LauncherSettings::GetInt(std::string_view section, std::string_view key, int defaultValue) {
    return m_file.GetInt(section, key, defaultValue);
}

void LauncherSettings::WriteInt(std::string_view section, std::string_view key, int value) {
    m_file.WriteInt(section, key, value);
}

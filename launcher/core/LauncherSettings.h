#pragma once

#include "launcher/core/CIniFile.h"
#include "launcher/core/LauncherState.h"
#include "launcher/session/LoginSettings.h"

#include <string>
#include <string_view>

// Everything the launcher keeps in its settings file goes through this one object: the
// player's remembered choices in this launcher's section ("Settings" or "Game%dSettings", as
// the command line chose), the date of the last run, and the login's record of accepted
// agreements in the games' own sections.
class LauncherSettings : public LoginSettings {
public:
    // `choices` names the section; it must outlive this object.
    LauncherSettings(CIniFile file, const PlayerChoices& choices);

    CIniFile& file() { return m_file; }
    const CIniFile& file() const { return m_file; }

    // Integer settings in this launcher's section.
    int get(std::string_view key, int defaultValue) const;
    void write(std::string_view key, int value);

    // AutoSelect, NoPrompt, Game, Region, GameID, Galaxy, GameList and RegionList, each with
    // its default.
    void readChoices(PlayerChoices& choices) const;
    // Forgets the remembered game and the automatic selection, in `choices` and in the file.
    void forgetSelection(PlayerChoices& choices);
    // Today's date as LastRun.
    void writeLastRun();
    // [Launcher] MaxDownloadKBps: the cap, in KiB per second, a player who shares the line
    // puts on the game updates; 0 (also for a missing or negative value) means none.
    int maxDownloadKBps() const;

    // LoginSettings: any section.
    int GetInt(std::string_view section, std::string_view key, int defaultValue) override;
    void WriteInt(std::string_view section, std::string_view key, int value) override;

private:
    CIniFile m_file;
    const PlayerChoices& m_choices;
};

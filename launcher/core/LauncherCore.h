#pragma once

#include "common/UpdateSignature.h"
#include "launcher/core/LauncherHost.h"
#include "launcher/core/LauncherSettings.h"
#include "launcher/core/LauncherState.h"

#include <optional>
#include <string>
#include <string_view>

// The launcher's state with the operations the wizard and the start-up sequence call.
// No windows here: the wizard's list and the message boxes are reached through the
// interfaces of LauncherHost.h.
class LauncherCore {
public:
    // Exit code with which the launcher ends after a failure it has shown.
    static constexpr int kExitFailure = -1;

    // Settings in "Marvosa.ini" next to the running program.
    LauncherCore();
    // Settings in the given file.
    explicit LauncherCore(std::string settingsPath);
    // The settings object refers to the state it saves.
    LauncherCore(const LauncherCore&) = delete;
    LauncherCore& operator=(const LauncherCore&) = delete;

    LauncherState& state() { return m_state; }
    const LauncherState& state() const { return m_state; }
    LauncherSettings& settings() { return m_settings; }
    const LauncherSettings& settings() const { return m_settings; }

    // Forgets the remembered game and the automatic selection (memory and file).
    void ResetSelection();

    // The stage set of the selected game (nothing happens while no game is selected).
    void ApplyStages();

    // Refills the wizard's list with the installed games and preselects one.
    void FillGameList(GameListView& list);
    // The player confirmed the game named by state().choices.selectedGameName: remembers it and
    // lists its regions. False (nothing changed) when no game has that name.
    bool SelectGame(GameListView& list);
    // The player chose `folder` in the add-game folder dialog.
    void AddGameFromFolder(const std::string& folder, GameListView& list, MessagePrompt& prompt);
    // The player confirmed removing the game `name`.
    void RemoveGame(const std::string& name, GameListView& list, MessagePrompt& prompt);

    // The player confirmed the region named by state().choices.selectedRegionName: lists the
    // choices, copies the region's values and runs the game's patcher once per run, waiting
    // for it. Nothing when the wizard goes on to the login; otherwise the failure has been
    // shown and the launcher must end with the returned exit code.
    std::optional<int> RunPatcher(GameListView& list, MessagePrompt& prompt);

    // The key that checks updates: the one the start-up found beside the launcher, or, when
    // none was set, the running program's. The spare patcher is given it.
    const UpdateKey& updateKey();
    void setUpdateKey(const UpdateKey& key);

    // Fills the selection values of the game at `index` (install folder, client path,
    // CreateURL, code, PatchEXE, ConfigEXE) as choosing it does.
    void takeGameSelection(int index);

private:
    int findGame(std::string_view name) const;
    int findRegion(std::string_view name) const;

    LauncherState m_state;
    LauncherSettings m_settings;
    std::optional<UpdateKey> m_updateKey;
};

#pragma once

#include "launcher/core/LauncherState.h"

// Reads the install folder of game `index` from the registry (RegKey/RegValue), migrating
// it from OldRegKey/OldRegValue when only the old location has it. Registry failures leave
// the game not installed.
void LoadInstallFolder(LauncherState& state, int index);

#pragma once

#include "patcher/PatchSession.h"

constexpr int patchExitDone = 100;   // every entry of the list was processed
constexpr int patchExitFailed = 101; // the update stopped; the reason was shown and logged

// The update run: makes sure the game folder holds the published update list, then applies
// its entries in order. Its steps return their failures; this is where the run ends, so a
// failure (an exception of the run included) is logged and shown here, with reportFailure,
// before the helpers that work beside the run stop. Returns patchExitDone or
// patchExitFailed.
int PatchWorker(PatchSession& session);

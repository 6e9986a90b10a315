#pragma once

#include "patcher/PatchSession.h"

constexpr int patchExitDone = 100;   // every entry of the list was processed
constexpr int patchExitFailed = 101; // the update stopped; the reason was shown and logged

// The update run: makes sure the game folder holds the published update list, then applies
// its entries in order. Returns patchExitDone or patchExitFailed.
int PatchWorker(PatchSession& session);

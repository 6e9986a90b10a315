#pragma once

#include "patcher/EntryServices.h"
#include "patcher/PatchSession.h"
#include "patcher/list/ListEntry.h"

#include <string>

// Brings the file of a create entry up to date from a delta when the server offers one from
// the player's copy, whose digest is `localDigest` (`run` says which deltas are on offer and
// hands over one fetched ahead): the delta is fetched like any packed
// file (kept connections, downloads ahead, resume, the stall limit, the private temporary
// folder) and the file rebuilt beside the old one and installed once it has the listed
// digest. True when the file is now the listed one. False when there is no such delta, or
// when fetching or rebuilding failed (logged): the caller then fetches the packed file.
bool updateFromDelta(PatchSession& session, const ListEntry& entry, const std::string& localDigest,
                     EntryServices& run);

// Where the delta for `entry` from the file with `oldDigest` is received: for a large one a
// name the next run finds again, like a large packed file's part.
std::string deltaDownloadFile(const PatchSession& session, const ListEntry& entry,
                              const std::string& oldDigest, std::uint64_t deltaSize);

#pragma once

#include "common/ProgressView.h"
#include "patcher/EntryServices.h"
#include "patcher/PatchSession.h"
#include "patcher/fetch/DownloadRequest.h"
#include "patcher/list/ListEntry.h"

#include <optional>

// The three things an update-list entry can ask for. Each returns nothing when the worker
// may go on with the next entry, or the failure that ends the update, for the caller to
// report (log and box). Entries must have passed checkListEntry. `run` is what the run made
// ahead for the entry (digests, deltas, downloads).
namespace actions {

// Fetches `name` into `path` unless the file there already has the digest.
std::optional<FlowFailure> create(PatchSession& session, const ListEntry& entry,
                                  EntryServices& run = EntryServices::none());
// Like create, but first deletes the files matching `old_name` in `path`; no folders made.
std::optional<FlowFailure> replaceto(PatchSession& session, const ListEntry& entry,
                                     EntryServices& run = EntryServices::none());
// Extends `old_name` with the fetched piece `name`, then renames it to `name`.
std::optional<FlowFailure> append(PatchSession& session, const ListEntry& entry,
                                  EntryServices& run = EntryServices::none());

} // namespace actions

// The packed download an entry's action asks for.
DownloadRequest packedRequestFor(const ListEntry& entry);

// Runs the entry's action.
std::optional<FlowFailure> applyListEntry(PatchSession& session, const ListEntry& entry,
                                          EntryServices& run);

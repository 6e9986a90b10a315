#pragma once

#include "patcher/DownloadRequest.h"
#include "patcher/ListEntry.h"
#include "patcher/PatchSession.h"

// The three things an update-list entry can ask for. Each returns true when the worker may
// go on with the next entry, false when the update must end (the failure has been logged and
// shown). Entries must have passed checkListEntry.
namespace actions {

// Fetches `name` into `path` unless the file there already has the digest.
bool create(PatchSession& session, const ListEntry& entry);
// Like create, but first deletes the files matching `old_name` in `path`; no folders made.
bool replaceto(PatchSession& session, const ListEntry& entry);
// Extends `old_name` with the fetched piece `name`, then renames it to `name`.
bool append(PatchSession& session, const ListEntry& entry);

} // namespace actions

// The packed download an entry's action asks for.
DownloadRequest packedRequestFor(const ListEntry& entry);

// Runs the entry's action.
bool applyListEntry(PatchSession& session, const ListEntry& entry);

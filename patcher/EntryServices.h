#pragma once

#include "patcher/fetch/DownloadAhead.h"

#include <optional>
#include <string>
#include <string_view>

struct DeltaOffer;
struct ListEntry;

// What the steps of one list entry use of the run beyond its settings: the digests of the
// player's files, the deltas on offer, and what was fetched ahead for the entry. The run
// (patcher/PatchRun.h) owns the helpers behind these calls for its whole length; a step
// outside a run (the list's own requests, a test of one step) gets none(), which reads every
// digest itself, offers no delta and has nothing fetched ahead.
class EntryServices {
public:
    virtual ~EntryServices() = default;

    // The digest of a game file; throws like md5OfFile.
    virtual std::string digestOf(const std::string& path);
    // Called after the update wrote or replaced the game file `path`, so that no digest of it
    // from before is used. A file removed needs no call: a digest is given only for a file
    // that is still there, unchanged.
    virtual void gameFileChanged(const std::string& path);
    // The delta that turns the player's file with `localDigest` into the entry's file.
    virtual const DeltaOffer* deltaFor(const ListEntry& entry, std::string_view localDigest);
    // What was fetched ahead for the entry being applied, when it was made for `request`.
    virtual std::optional<DownloadAhead::Fetched> takeFetchedAhead(const AheadRequest& request);

    static EntryServices& none();
};

/*
 * Picks, from an index of deltas, those to fetch before the update list is in. Each offer is
 * weighed by its sizes, then by the player's file on disk, then by a digest already recorded;
 * survivors become download jobs in index order. Nothing is fetched or hashed here.
 */
#include "patcher/delta/EarlyDeltas.h"

#include "common/Md5.h"
#include "common/ServerTree.h"
#include "patcher/PatchSession.h"
#include "patcher/check/QuickCheck.h"
#include "patcher/delta/DeltaOffers.h"
#include "patcher/fetch/DownloadRequest.h"

#include <optional>
#include <set>

#include <sys/stat.h>

std::vector<DownloadAhead::EarlyDelta> chooseEarlyDeltas(const PatchSession& session,
                                                         const std::vector<DeltaOffer>& offers,
                                                         const QuickCheck& record) {
    std::vector<DownloadAhead::EarlyDelta> chosen;
    // Names are judged for the whole index before a path is built from one; a refusal yields no
    // early deltas.
    if (!deltaOffersStayInside(offers) || session.tempFolder.empty())
        return chosen;
    std::set<std::string> files;
    std::uint64_t bytes = 0;
    for (const DeltaOffer& offer : offers) {
        if (!files.insert(offer.file).second)
            continue; // the first offer of a file: the one its size is checked against
        const DeltaIndexPlace place = splitDeltaIndexFile(offer.file);
        const std::string path(place.path), name(place.name);
        const std::string basis = session.gamePath(path, name);
        struct stat info {};
        // The first test bounds deltaSize, so the sum below cannot wrap. Halves round down: an old
        // file of 101 bytes allows a delta of at most 50. An offer over the remaining budget is
        // skipped, and a smaller later one may still fit.
        if (offer.deltaSize >= static_cast<std::uint64_t>(kResumableBytes) ||
            offer.deltaSize > offer.oldSize / 2 || bytes + offer.deltaSize > kAheadBytes / 2 ||
            ::stat(basis.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) != offer.oldSize)
            continue;
        const std::optional<std::string> recorded = record.recordedDigest(basis);
        // Without a recorded digest the offer stays, matched by size alone, and basisChecked is
        // false.
        if (recorded && !digestsEqual(*recorded, offer.oldDigest))
            continue;
        DownloadAhead::EarlyDelta delta;
        delta.offer = offer;
        delta.url = deltaTreeAddress(session.host, path, name, offer.oldDigest);
        // Numbered by the count before the push, so names run early-0, early-1 without repeats.
        delta.file = session.tempPath("early-" + std::to_string(chosen.size()), ".delta.tmp");
        delta.basis = basis;
        delta.basisChecked = recorded.has_value();
        bytes += offer.deltaSize;
        chosen.push_back(std::move(delta));
    }
    return chosen;
}

#pragma once

#include "common/DeltaIndex.h"
#include "patcher/fetch/DownloadAhead.h"

#include <chrono>
#include <vector>

class QuickCheck;
struct PatchSession;

// Deltas worth fetching while a new update list is still on its way. The index of deltas,
// asked for as the program started, already names the deltas that lead to the new edition;
// those that start from a file of the player's, by its size (and its digest, when the record
// or the digests made ahead already know it: nothing is read for this), are fetched at once
// by the downloads ahead (DownloadAhead::fetchEarly), on connections that stand already,
// instead of a round trip after the list. An entry that wants the very same delta (the same
// file and digests) takes it there and checks and rebuilds it as always.
//
// How long an early delta waits for its file's digest from the digests made ahead: short, so
// that nothing ever waits on a prefetcher that is itself waiting for the update to take what
// it made.
inline constexpr std::chrono::milliseconds kEarlyDigestPatience{200};

// From `offers` (an index not yet judged: only names that stay inside the game folder are
// used): the first offer of each file whose size it starts from, small enough never to be
// continued across runs, no larger than half that file, up to a share of the budget of
// downloads ahead.
std::vector<DownloadAhead::EarlyDelta> chooseEarlyDeltas(const PatchSession& session,
                                                         const std::vector<DeltaOffer>& offers,
                                                         const QuickCheck& record);

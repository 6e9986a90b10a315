#pragma once

#include "common/DeltaIndex.h"
#include "patcher/list/ListEntry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PatchSession;

// The deltas the patch server offers (common/DeltaIndex.h), looked up by list entry.
class DeltaOffers {
public:
    DeltaOffers() = default;
    explicit DeltaOffers(std::vector<DeltaOffer> offers);

    bool empty() const { return m_byFile.empty(); }
    std::size_t size() const { return m_byFile.size(); }
    // The delta that turns the player's file with `localDigest` into the file the entry lists;
    // nullptr when there is none, or only one larger than the packed file could be.
    const DeltaOffer* find(const ListEntry& entry, std::string_view localDigest) const;
    // The same by the player's file size alone: a cheap guess, for fetching ahead.
    const DeltaOffer* guess(const ListEntry& entry, std::uint64_t localSize) const;

private:
    template <typename Match> const DeltaOffer* first(const ListEntry& entry, Match match) const;
    std::multimap<std::string, DeltaOffer> m_byFile;
};

// Fetches the server's index of deltas once per run (or takes it from the run's early
// requests, patcher/fetch/EarlyRequests.h). Missing, unreadable, naming a file
// outside the game folder, or (with an update key) without a valid statement for the list's
// game and edition: no deltas, a log line says why, and every file comes whole as before.
DeltaOffers fetchDeltaOffers(PatchSession& session);

// Whether every file the offers name stays inside the game folder, as a list's names must.
bool deltaOffersStayInside(const std::vector<DeltaOffer>& offers);

// Where the delta of `offer` for `entry` lies on the patch server.
std::string deltaAddress(const PatchSession& session, const ListEntry& entry,
                         const DeltaOffer& offer);

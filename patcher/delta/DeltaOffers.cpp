/*
 * Gets the server's index of deltas and finds the one that suits a list entry. fetchDeltaOffers
 * obtains the text, checks its signature when there is an update key, parses it and checks the
 * file names, in that order; a step that fails gives an empty set of offers. find and guess then
 * share one search and differ only in how they test the player's old file. The pointers they
 * return lead into the map, so they must not outlive the DeltaOffers object.
 */
#include "patcher/delta/DeltaOffers.h"

#include "common/AcceptedEditions.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/UpdateSignature.h"
#include "patcher/PatchSession.h"
#include "patcher/PatcherTexts.h"
#include "patcher/fetch/DeltaIndexText.h"
#include "patcher/fetch/DownloadRequest.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "patcher/fetch/EarlyRequests.h"
#include "patcher/list/ListEntryCheck.h"

#include <optional>

namespace {

// The index must be signed for the game and at least the edition of the list just accepted.
bool indexSignatureHolds(const PatchSession& session, const std::string& url,
                         const std::string& text) {
    const AcceptedEditions editions(session.gameFolder);
    // The accepted list supplies the scope and the lowest edition, so it must be on record before
    // the index is fetched; without it the index is refused.
    const std::optional<AcceptedEdition> list = editions.find(kRoleUpdateList);
    if (!list)
        return false;
    StatementExpectation expected;
    expected.role = kRoleDeltaIndex;
    expected.scope = list->scope;
    expected.lowestEdition = list->edition;
    expected.lowestKeyEdition = editions.keyEdition();
    expected.now = secondsNow();
    return fetchAndVerifyStatement(session.updateKey, url, text, expected) == SignatureCheck::Valid;
}

} // namespace

// The index names files as the update list does; one that would reach outside the game
// folder is no index of this server's.
bool deltaOffersStayInside(const std::vector<DeltaOffer>& offers) {
    for (const DeltaOffer& offer : offers) {
        const DeltaIndexPlace place = splitDeltaIndexFile(offer.file);
        if (!isSafeFileName(place.name) || !isSafeRelativePath(place.path))
            return false;
    }
    return true;
}

DeltaOffers::DeltaOffers(std::vector<DeltaOffer> offers) {
    for (DeltaOffer& offer : offers) {
        // The key is a copy, so the stored offer keeps its own `file` when it is moved in.
        std::string file = offer.file;
        m_byFile.emplace(std::move(file), std::move(offer));
    }
}

template <typename Match>
const DeltaOffer* DeltaOffers::first(const ListEntry& entry, Match match) const {
    // One file can have several offers, for different old digests. Equal keys keep their insertion
    // order, so the first match in the index's order wins.
    const auto [begin, end] = m_byFile.equal_range(deltaIndexFile(entry.path, entry.name));
    for (auto it = begin; it != end; ++it) {
        const DeltaOffer& offer = it->second;
        // A delta is never worth more than the whole packed file.
        if (digestsEqual(offer.newDigest, entry.md5) &&
            offer.deltaSize <= maxPackedBytes(entry.size) && match(offer))
            return &offer;
    }
    return nullptr;
}

const DeltaOffer* DeltaOffers::find(const ListEntry& entry, std::string_view localDigest) const {
    return first(
        entry, [&](const DeltaOffer& offer) { return digestsEqual(offer.oldDigest, localDigest); });
}

// A match does not prove that the delta fits: with two offers of old size 500, the first is
// returned whichever old file the player has. Only the digest test in find settles it.
const DeltaOffer* DeltaOffers::guess(const ListEntry& entry, std::uint64_t localSize) const {
    return first(entry, [&](const DeltaOffer& offer) { return offer.oldSize == localSize; });
}

DeltaOffers fetchDeltaOffers(PatchSession& session) {
    DownloadRequest request;
    request.name = kDeltaIndexName;
    // Needed even when the text was fetched early, since the signature check takes the address
    // too.
    const std::string url = downloadAddress(session, request);
    std::optional<DeltaIndexText> early;
    if (session.early)
        early = session.early->takeDeltaIndex();
    const DeltaIndexText fetched = early ? std::move(*early) : fetchDeltaIndexText(url);
    const std::optional<std::string>& text = fetched.text;
    if (!text) {
        LogInfo(kNoDeltaIndexLogFormat, htmlEscape(fetched.problem).c_str());
        return {};
    }
    // Done on the text as received, so with a key present nothing is parsed before its signature
    // holds.
    if (session.updateKey.present() && !indexSignatureHolds(session, url, *text)) {
        LogInfo("%s", kDeltaIndexRefusedLogLine);
        return {};
    }
    std::optional<std::vector<DeltaOffer>> offers = parseDeltaIndex(*text);
    if (!offers || !deltaOffersStayInside(*offers)) {
        LogInfo("%s", kDeltaIndexRefusedLogLine);
        return {};
    }
    LogInfo(kDeltaIndexLogFormat, offers->size());
    return DeltaOffers(std::move(*offers));
}

std::string deltaAddress(const PatchSession& session, const ListEntry& entry,
                         const DeltaOffer& offer) {
    // A GBK list's own bytes, as its packed files are asked for.
    const bool own = !entry.serverName.empty();
    // Path and name switch together, so the address does not mix the two spellings; the old digest
    // tells apart the deltas of one file.
    return deltaTreeAddress(session.host, own ? entry.serverPath : entry.path,
                            own ? entry.serverName : entry.name, offer.oldDigest);
}

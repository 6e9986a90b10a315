/*
 * The defaults keep nothing between calls: each digest is computed from the file when it is asked
 * for, so none can go stale and gameFileChanged has nothing to forget.
 */
#include "patcher/EntryServices.h"

#include "common/Md5.h"

std::string EntryServices::digestOf(const std::string& path) {
    return md5OfFile(path);
}

void EntryServices::gameFileChanged(const std::string&) {}

const DeltaOffer* EntryServices::deltaFor(const ListEntry&, std::string_view) {
    return nullptr;
}

std::optional<DownloadAhead::Fetched> EntryServices::takeFetchedAhead(const AheadRequest&) {
    return std::nullopt;
}

EntryServices& EntryServices::none() {
    static EntryServices nothing; // holds no state: shared by every caller and thread
    return nothing;
}

#pragma once

#include "patcher/EntryServices.h"
#include "patcher/PatchSession.h"
#include "patcher/check/DigestPrefetcher.h"
#include "patcher/check/QuickCheck.h"
#include "patcher/delta/DeltaOffers.h"
#include "patcher/delta/EarlyDeltas.h"
#include "patcher/fetch/DownloadAhead.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The helpers of one update run and the plan of what is done ahead of its turn. They are
// owned here by value, made in this order as the run starts, each before whatever takes from
// it, and stopped in the reverse order when the run ends: nothing is set or cleared while the
// run goes on. The worker (patcher/PatchWorker.cpp) tells the run how far it is; the steps of
// one entry see it only through EntryServices.
//
// The plan, for one list entry: its file's digest is made ahead (`DigestPrefetcher`) unless
// the record vouches for it (`QuickCheck`); its delta (when the player's file has the size one
// starts from) or else its packed file, when it will probably need one, is fetched ahead by
// `DownloadAhead`, keyed by the entry's index and what is fetched (AheadRequest), and taken by
// the entry's step through takeFetchedAhead; a delta the same pool fetched before the list came
// (chosen by chooseEarlyDeltas) stands for that download.
class PatchRun final : public EntryServices {
public:
    // Starts the record of this run: its start time dates what the run reads.
    explicit PatchRun(PatchSession& session);
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    // While the server is asked whether the list changed: the first files of the kept list are
    // digested.
    void digestKeptListFiles();
    // A new list is on its way: files will most likely be fetched.
    void prepareDownloads();
    // The list is in (`list`, read as GBK when `gbk`): the deltas on offer are judged, and the
    // digests and downloads the entries will want are lined up. The record is saved from now
    // on.
    void plan(std::FILE* list, bool gbk);
    // The worker is at entry `index` (counted from 0).
    void reach(int index);
    // Writes what this run read to the record, when it reached the list; a record that cannot
    // be written costs the next start a full check, and a warning.
    void saveRecord(bool finished) const;

    std::string digestOf(const std::string& path) override;
    void gameFileChanged(const std::string& path) override;
    const DeltaOffer* deltaFor(const ListEntry& entry, std::string_view localDigest) override;
    std::optional<DownloadAhead::Fetched> takeFetchedAhead(const AheadRequest& request) override;

private:
    std::optional<std::string> knownDigest(const std::string& path);

    PatchSession& m_session;
    QuickCheck m_record;
    DigestPrefetcher m_digests;
    DeltaOffers m_deltas; // judged once the list is in
    DownloadAhead m_ahead;
    int m_entry = -1;
    bool m_listReached = false;
};

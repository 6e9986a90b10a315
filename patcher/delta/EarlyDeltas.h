#pragma once

#include "common/DeltaIndex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class DigestPrefetcher;
class QuickCheck;
struct PatchSession;

// Deltas fetched while a new update list is still on its way. The index of deltas, asked for
// as the program started, already names the deltas that lead to the new edition; those that
// start from a file of the player's, by its size and its digest (when the record or the
// digests made ahead already know it: nothing is read for this), are fetched at once, on
// connections that stand already, instead of a round trip after the list. DownloadAhead takes them
// for the list entries that want exactly that delta (the same file and digests), and checks and
// rebuilds them as always; nothing is installed or logged here, and what nobody takes is removed.
class EarlyDeltas {
public:
    struct Fetched {
        std::string file;   // in the temporary folder, now the taker's
        std::string digest; // its MD5
        std::uint64_t bytes = 0;
    };
    enum class Outcome {
        NotAsked, // not fetched early (or not started yet): the caller fetches it
        Failed,   // fetched early and failed, as a fetch of the caller's would have
        Arrived,
    };

    // Nothing is fetched until start(); the session's stop ends everything here.
    EarlyDeltas(const PatchSession& session, const QuickCheck& record, DigestPrefetcher& digests);
    // Starts fetching the deltas of `offers` (an index not yet judged: only names that stay
    // inside the game folder are used) that the player's files may take: the first offer of
    // each file whose size it starts from, small enough never to be continued across runs,
    // no larger than half that file, up to a share of the budget of downloads ahead. Called
    // at most once, before anybody takes from here.
    void start(const std::vector<DeltaOffer>& offers);
    // Stops what still runs and removes every file that was not taken.
    ~EarlyDeltas();
    EarlyDeltas(const EarlyDeltas&) = delete;
    EarlyDeltas& operator=(const EarlyDeltas&) = delete;

    // How many deltas are fetched early.
    std::size_t size() const { return m_jobs.size(); }
    // The delta `offer` (its file and digests), waiting while it arrives.
    Outcome take(const DeltaOffer& offer, Fetched& fetched);

private:
    enum class State { Waiting, Running, Arrived, Failed, Taken };
    struct Job {
        std::string url;
        std::string file;
        std::uint64_t size = 0;
        std::string basis;     // the player's file it starts from
        std::string oldDigest; // which must have this digest
        bool basisChecked = false;
        State state = State::Waiting;
        Fetched fetched;
    };

    void run();
    void fetch(Job& job);

    // Whether the job's basis is known to have its digest, without reading it.
    bool basisHolds(const Job& job);

    const PatchSession& m_session;
    const QuickCheck& m_record;
    DigestPrefetcher& m_digests;
    std::vector<Job> m_jobs;
    std::map<std::string, std::size_t> m_byDelta; // by deltaIdentity
    std::mutex m_mutex;
    std::condition_variable_any m_changed; // its waits also end with m_stop
    std::size_t m_next = 0;
    std::atomic<bool> m_cancel{false}; // raised by m_stop: what libcurl checks
    std::stop_source m_stop;           // raised by the session's stop, or when this object goes
    std::stop_callback<std::function<void()>> m_sessionStop;
    std::stop_callback<std::function<void()>> m_stopTransfers;
    std::vector<std::jthread> m_threads;
};

#pragma once

#include "common/DeltaIndex.h"
#include "common/WorkerPool.h"
#include "patcher/check/FileFacts.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct PatchSession;

// How many downloads run ahead of the entry being applied: like a browser's connections per
// host, enough to hide the round trips of small files without crowding the server.
inline constexpr std::size_t kDownloadsAhead = 8;
// How many finished downloads may wait for the worker, per download running: enough that a
// worker busy with one file does not hold up the connections behind it.
inline constexpr std::size_t kFinishedPerDownload = 4;
// How much the downloads ahead may hold on disk at once: each counts its listed size, or what
// has really arrived when that is more, and a delta also the file rebuilt from it. A larger file is
// fetched ahead only while nothing else is. A download that outgrows the budget beside others
// waits for room while an earlier entry's download holds it (the worker takes those first); the
// earliest makes room by giving up later ones, and the worker fetches those in line.
inline constexpr std::uint64_t kAheadBytes = 256ull * 1024 * 1024;

// What a download ahead fetches for its list entry: the entry's packed file, or a delta of it
// (which the delta's identity in the index names: the file and both digests). The worker takes
// a download only when it wants the very same thing for that entry; nothing is matched by an
// address, so two places that spell one address differently cannot throw work away unseen.
struct AheadRequest {
    std::optional<DeltaOffer> delta; // none: the packed file

    static AheadRequest packedFile() { return {}; }
    static AheadRequest deltaOf(const DeltaOffer& offer) { return {offer}; }
    bool sameAs(const AheadRequest& other) const;
};

// What the downloads ahead take from the rest of the run, fixed before they start.
struct DownloadAheadSources {
    // The digest of the player's file as the digests made ahead give it soon, or nothing: a
    // delta asked for before the list is fetched only when its file is known to be its basis
    // without reading the file for it. Unset: no such delta is fetched.
    std::function<std::optional<std::string>(const std::string& path)> digestSoon;
    // The digest of the player's file a delta starts from, as the run knows it already
    // (the record, the digests made ahead) or reads it, proved unchanged; nothing when it
    // cannot be had. Unset: the file is read here.
    std::function<std::optional<std::string>(const std::string& path)> basisDigest;
};

// Downloads and unpacks, on threads of its own, the packed files that later entries of the
// update list will probably need, while the worker applies the entry before them; before the
// list has come, the deltas its index already offers (patcher/delta/EarlyDeltas.h). On a real
// line a small file's time is mostly round trips, and these overlap when several run at
// once. Nothing here is logged, shown or installed: the worker takes a finished download
// only when it reaches that entry and still wants exactly that file (the same AheadRequest,
// and it checks the unpacked digest itself); everything else is dropped, and the worker then
// downloads in line as it always does. A wasted download is possible, a wrong file is not.
class DownloadAhead {
public:
    struct Fetched {
        std::string file;   // the unpacked file in the temporary folder, now the caller's
        std::string digest; // its MD5
        FileHandle opened;  // a packed file's `file`, open: the bytes `digest` is of
        std::uint64_t packedBytes = 0;
        // For a delta: the file rebuilt from it beside the player's file, checked and flushed
        // but not in place, or why the rebuild failed; neither when it was not tried. Either
        // holds only while the player's file still has `basisFacts`.
        std::unique_ptr<AtomicFile> rebuilt;
        std::string rebuildError;
        FileFacts basisFacts;
        // Whether `rebuilt` or `rebuildError` stands for the player's file as it is now.
        bool rebuildHoldsFor(const std::string& basisFile) const;
    };

    // The player's file a delta starts from, the digest it must have before the delta is
    // fetched (empty: not checked), and what the list says of the file the delta makes.
    struct Basis {
        std::string file;
        std::string digest;
        std::string newDigest;
        std::uint64_t maxBytes = 0;
    };

    // A delta asked for before the list came: `offer` from `url` into `file`, when the player's
    // file `basis` has the digest it starts from (known already when `basisChecked`).
    struct EarlyDelta {
        DeltaOffer offer;
        std::string url;
        std::string file;
        std::string basis;
        bool basisChecked = false;
    };
    enum class EarlyOutcome {
        NotAsked, // not fetched early (or not started yet): the caller fetches it
        Failed,   // fetched early and failed, as a fetch of the caller's would have
        Arrived,
    };

    // The session's stop ends every transfer, rebuild and wait here.
    DownloadAhead(const PatchSession& session, std::size_t parallel = kDownloadsAhead,
                  std::uint64_t budgetBytes = kAheadBytes, DownloadAheadSources sources = {});
    // Stops the downloads and removes every file that was not taken.
    ~DownloadAhead();
    DownloadAhead(const DownloadAhead&) = delete;
    DownloadAhead& operator=(const DownloadAhead&) = delete;

    // Entries in list order: the packed file of `entry`, fetched from `url`. A large file's
    // download goes to its `resumablePart`, continued when present and kept when the download
    // breaks; an empty one: the file is small.
    void enqueue(int entry, const std::string& url, const std::string& resumablePart,
                 std::uint64_t size);
    // The delta `offer` for `entry` (its size from the index), fetched from `url` as it is
    // (nothing to unpack), and only when the player's file is its basis; the taker gets the
    // delta and its digest, and the file rebuilt from it when the budget allows, so that
    // rebuilding too runs beside the worker.
    void enqueueDelta(int entry, const DeltaOffer& offer, const std::string& url,
                      const std::string& resumablePart, Basis basis);
    // Fetches `deltas` at once, before the entries' downloads; each stands for the download of
    // the same delta (its identity) an entry asks for later. They hold no room in the budget,
    // which the caller's choice bounds; one nobody takes is removed.
    void fetchEarly(std::vector<EarlyDelta> deltas);
    // The early delta `offer`, waiting while it arrives; Arrived puts it in `fetched`. One
    // larger than `offer` allows is not used.
    EarlyOutcome takeEarly(const DeltaOffer& offer, Fetched& fetched);
    // The worker is at `entry`: downloads for earlier entries are no longer wanted.
    void reach(int entry);
    // The finished download of `entry`, when it was made for `wanted`, waiting while it is
    // still running; for a delta, else the same delta fetched before the list; nothing when
    // there is none or it failed.
    std::optional<Fetched> take(int entry, const AheadRequest& wanted);

    // Called with what the downloads hold on disk each time that is counted again, before
    // the first entry is queued: a window on the budget for a test.
    void watchHeldBytes(std::function<void(std::uint64_t)> watch) { m_watch = std::move(watch); }

private:
    // One state for every job of the pool. Running: downloading. Downloaded: a delta waiting
    // to be rebuilt. Rebuilding: being rebuilt. Done: finished, for the worker (or, for an early
    // delta, an entry's download) to take. Dropped: taken, or no longer wanted.
    enum class State { Waiting, Running, Downloaded, Rebuilding, Done, Failed, Dropped };
    struct Item {
        bool early = false; // a delta asked for before the list: no entry, no budget
        bool basisChecked = false;
        int entry = 0;
        AheadRequest request;
        std::string url;
        std::string resumablePart;
        std::uint64_t size = 0;     // listed, unpacked
        std::uint64_t charged = 0;  // what it holds in the budget: size, or more as it arrives
        std::optional<Basis> basis; // set for a delta
        State state = State::Waiting;
        bool unwanted = false; // dropped while running: removed when it finishes
        Fetched fetched;
        // Ends this item's transfer, rebuild and waits: requested when the worker no longer
        // wants it, when an earlier entry needs its room, or (while it works) when everything
        // stops.
        std::stop_source stop;
    };

    void add(Item item);
    void startThread();
    void run();
    std::optional<Fetched> takeQueued(int entry, const AheadRequest& wanted);
    Fetched fetch(Item& item, bool& ok);
    Fetched fetchDelta(Item& item, bool& ok);
    void fetchEarlyDelta(Item& item);
    Item* nextEarly();
    std::optional<std::string> basisDigest(const std::string& path) const;
    std::optional<bool> takeEarlyDelta(const Item& item, Fetched& fetched);
    // Calls `decoded` once the processor's part is done, before the disk's.
    void rebuildAhead(Item& item, const std::function<void()>& decoded);
    bool downloadReady() const;
    Item* nextToRebuild();
    void rebuild(std::unique_lock<std::mutex>& lock, Item& item);
    std::string packageFile(const Item& item) const;
    std::string unpackedFile(const Item& item) const;
    void removeLeftovers(const Item& item) const;
    bool mayStart(const Item& item) const;
    void drop(Item& item);
    void setState(Item& item, State state);
    // Counts `bytes` held on disk for a running item before they are written, waiting for
    // room when they do not fit; false when the item is given up instead.
    bool charge(Item& item, std::uint64_t bytes);
    // The same, but counts nothing and does not wait when the bytes do not fit.
    bool reserve(Item& item, std::uint64_t bytes);
    // Raises what `item` is charged to `bytes`, never lowers it; the lock is held.
    void raiseCharge(Item& item, std::uint64_t bytes);
    static bool holdsPlace(State state);
    bool fits(const Item& item, std::uint64_t bytes) const;
    bool fitsOnceReleased(const Item& item, std::uint64_t bytes) const;
    // The earliest item that holds a place; the worker wants it before every other.
    const Item* earliestBusy() const;
    // Gives up the latest item after `item` that holds a place, to make room for it.
    void giveUpOneAfter(const Item& item);
    // What a finished item holds now, once its package is gone: never below its listed size.
    void settle(Item& item, std::uint64_t bytes);

    const PatchSession& m_session;
    const DownloadAheadSources m_sources;
    std::mutex m_mutex;
    std::condition_variable_any m_changed; // its waits also end with the pool's stop
    std::deque<Item> m_items; // a deque: items keep their place while threads work on them
    std::deque<Item> m_early; // early deltas, in the index's order
    std::map<std::string, std::size_t> m_earlyByDelta; // by deltaIdentity
    std::size_t m_nextEarly = 0;
    std::size_t m_first = 0;       // the first item the worker has not passed
    std::size_t m_next = 0;        // the first item no thread has looked at
    std::size_t m_busy = 0;        // items running, or finished and not yet taken
    std::size_t m_running = 0;     // items downloading
    std::uint64_t m_busyBytes = 0; // and what they hold
    // Items given up or passed that still work: their room comes back when they end, the
    // passed ones before the worker's entry included.
    std::vector<const Item*> m_leaving;
    std::size_t m_parallel;
    std::uint64_t m_budgetBytes;
    std::size_t m_rebuildSlots; // rebuilds that may start: one per core
    std::function<void(std::uint64_t)> m_watch;
    WorkerPool m_pool; // its stop: the session's, or this object going
    std::stop_callback<std::function<void()>> m_sessionStop;
};

#pragma once

#include "patcher/check/FileFacts.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class EarlyDeltas;
struct PatchSession;

// How many downloads run ahead of the entry being applied: like a browser's connections per
// host, enough to hide the round trips of small files without crowding the server.
inline constexpr std::size_t kDownloadsAhead = 8;
// How many finished downloads may wait for the worker, per download running: enough that a
// worker busy with one file does not hold up the connections behind it.
inline constexpr std::size_t kFinishedPerDownload = 4;
// How much the downloads ahead may hold on disk at once: each counts its listed size, or what
// has really arrived when that is more, and a delta also the file rebuilt from it. A larger file is
// fetched ahead only while nothing else is; a download that outgrows the budget beside others is
// given up, and the worker fetches that file in line.
inline constexpr std::uint64_t kAheadBytes = 256ull * 1024 * 1024;

// What the downloads ahead take from the rest of the run, fixed before they start.
struct DownloadAheadSources {
    // Deltas fetched before the list came, which stand for the downloads of the same
    // deltas here; they outlive this object.
    EarlyDeltas* early = nullptr;
    // The digest of the player's file a delta starts from, as the run knows it already
    // (the record, the digests made ahead) or reads it, proved unchanged; nothing when it
    // cannot be had. Unset: the file is read here.
    std::function<std::optional<std::string>(const std::string& path)> basisDigest;
};

// Downloads and unpacks, on threads of its own, the packed files that later entries of the
// update list will probably need, while the worker applies the entry before them. On a real
// line a small file's time is mostly round trips, and these overlap when several run at
// once. Nothing here is logged, shown or installed: the worker takes a finished download
// only when it reaches that entry and still wants exactly that file (the same address, and
// it checks the unpacked digest itself); everything else is dropped, and the worker then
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

    // The session's stop ends every transfer, rebuild and wait here.
    DownloadAhead(const PatchSession& session, std::size_t parallel = kDownloadsAhead,
                  std::uint64_t budgetBytes = kAheadBytes, DownloadAheadSources sources = {});
    // Stops the downloads and removes every file that was not taken.
    ~DownloadAhead();
    DownloadAhead(const DownloadAhead&) = delete;
    DownloadAhead& operator=(const DownloadAhead&) = delete;

    // Entries in list order. A large file's download goes to its `resumablePart`, continued
    // when present and kept when the download breaks; an empty one: the file is small.
    void enqueue(int entry, const std::string& url, const std::string& resumablePart,
                 std::uint64_t size);
    // A delta of `size` bytes, fetched as it is (nothing to unpack), and only when the player's
    // file is its basis; the taker gets the delta and its digest, and the file rebuilt from
    // it when the budget allows, so that rebuilding too runs beside the worker.
    void enqueueDelta(int entry, const std::string& url, const std::string& resumablePart,
                      std::uint64_t size, Basis basis);
    // The worker is at `entry`: downloads for earlier entries are no longer wanted.
    void reach(int entry);
    // The finished download of `entry` from `url`, waiting while it is still running;
    // nothing when there is none or it failed.
    std::optional<Fetched> take(int entry, const std::string& url);

    // Called with what the downloads hold on disk each time that is counted again, before
    // the first entry is queued: a window on the budget for a test.
    void watchHeldBytes(std::function<void(std::uint64_t)> watch) { m_watch = std::move(watch); }

private:
    // Running: downloading. Downloaded: a delta waiting to be rebuilt. Rebuilding: being
    // rebuilt. Done: finished, for the worker to take.
    enum class State { Waiting, Running, Downloaded, Rebuilding, Done, Failed, Dropped };
    struct Item {
        int entry = 0;
        std::string url;
        std::string resumablePart;
        std::uint64_t size = 0;     // listed, unpacked
        std::uint64_t charged = 0;  // what it holds in the budget: size, or more as it arrives
        std::optional<Basis> basis; // set for a delta
        State state = State::Waiting;
        bool unwanted = false; // dropped while running: removed when it finishes
        Fetched fetched;
        // Ends this item's transfer at once: raised when the worker no longer wants it, when
        // it outgrows the budget, or when everything stops.
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    };

    void add(Item item);
    void run();
    Fetched fetch(Item& item, bool& ok);
    Fetched fetchDelta(Item& item, bool& ok);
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
    // Counts `bytes` held on disk for a running item; false when that breaks the budget.
    bool charge(Item& item, std::uint64_t bytes);
    // The same, but counts nothing when the bytes do not fit.
    bool reserve(Item& item, std::uint64_t bytes);
    // What a finished item holds now, once its package is gone: never below its listed size.
    void settle(Item& item, std::uint64_t bytes);

    const PatchSession& m_session;
    const DownloadAheadSources m_sources;
    std::mutex m_mutex;
    std::condition_variable_any m_changed; // its waits also end with m_stop
    std::deque<Item> m_items;      // a deque: items keep their place while threads work on them
    std::size_t m_first = 0;       // the first item the worker has not passed
    std::size_t m_next = 0;        // the first item no thread has looked at
    std::size_t m_busy = 0;        // items running, or finished and not yet taken
    std::size_t m_running = 0;     // items downloading
    std::uint64_t m_busyBytes = 0; // and what they hold
    std::size_t m_parallel;
    std::uint64_t m_budgetBytes;
    std::size_t m_rebuildSlots; // rebuilds that may start: one per core
    std::function<void(std::uint64_t)> m_watch;
    std::stop_source m_stop; // raised by the session's stop, or when this object goes
    std::stop_callback<std::function<void()>> m_sessionStop;
    std::vector<std::jthread> m_threads;
};

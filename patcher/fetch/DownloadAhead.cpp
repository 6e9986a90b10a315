#include "patcher/fetch/DownloadAhead.h"

#include "common/FetchDelta.h"
#include "common/FetchPackedFile.h"
#include "common/Md5.h"
#include "patcher/PatchSession.h"
#include "patcher/delta/DeltaRebuild.h"
#include "patcher/fetch/DownloadRequest.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

namespace {

// A body arrives in pieces of at most this many bytes (common/HttpGet.h).
constexpr std::uint64_t kLargestPiece = 1023;

std::uint64_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace
bool AheadRequest::sameAs(const AheadRequest& other) const {
    if (!delta || !other.delta)
        return !delta && !other.delta;
    return deltaIdentity(*delta) == deltaIdentity(*other.delta);
}

bool DownloadAhead::Fetched::rebuildHoldsFor(const std::string& basisFile) const {
    return (rebuilt || !rebuildError.empty()) && factsOf(basisFile) == basisFacts;
}

DownloadAhead::DownloadAhead(const PatchSession& session, std::size_t parallel,
                             std::uint64_t budgetBytes, DownloadAheadSources sources)
    : m_session(session), m_sources(std::move(sources)), m_parallel(parallel == 0 ? 1 : parallel),
      m_budgetBytes(budgetBytes), m_rebuildSlots(std::max(1u, std::thread::hardware_concurrency())),
      m_pool(m_parallel),
      m_sessionStop(session.stop.get_token(), [this] { m_pool.requestStop(); }) {}

DownloadAhead::~DownloadAhead() {
    m_pool.stop(); // ends the transfers in flight and every wait
    for (Item& item : m_items)
        drop(item);
    for (Item& item : m_early)
        drop(item);
}

void DownloadAhead::enqueue(int entry, const std::string& url, const std::string& resumablePart,
                            std::uint64_t size) {
    Item item;
    item.entry = entry;
    item.url = url;
    item.resumablePart = resumablePart;
    item.size = size;
    add(std::move(item));
}

void DownloadAhead::enqueueDelta(int entry, const DeltaOffer& offer, const std::string& url,
                                 const std::string& resumablePart, Basis basis) {
    Item item;
    item.entry = entry;
    item.request = AheadRequest::deltaOf(offer);
    item.url = url;
    item.resumablePart = resumablePart;
    item.size = offer.deltaSize;
    item.basis = std::move(basis);
    add(std::move(item));
}

void DownloadAhead::add(Item item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    startThread();
}

// Threads start with the first job: a run with nothing to fetch costs none. One that cannot
// start leaves its share to the others; with none at all, every entry is still waiting when
// the worker reaches it, and the worker fetches it in line.
void DownloadAhead::startThread() {
    m_pool.startOne([this](std::stop_token) { run(); });
}

void DownloadAhead::drop(Item& item) {
    if (item.state == State::Running || item.state == State::Rebuilding) {
        if (!std::exchange(item.unwanted, true))
            m_leaving.push_back(&item);
        item.stop.request_stop(); // nobody waits for it any more
        return;
    }
    if (item.state == State::Done || item.state == State::Downloaded) {
        std::remove(item.fetched.file.c_str());
        item.fetched.opened.close();  // passed items stay listed: no descriptor stays with them
        item.fetched.rebuilt.reset(); // its file beside the game file goes too
    }
    setState(item, State::Dropped);
}

void DownloadAhead::reach(int entry) {
    {
        std::lock_guard lock(m_mutex);
        // Items are in list order: those before the entry are passed for good.
        while (m_first < m_items.size() && m_items[m_first].entry < entry)
            drop(m_items[m_first++]);
        if (m_next < m_first)
            m_next = m_first;
    }
    m_changed.notify_all();
}

std::optional<DownloadAhead::Fetched> DownloadAhead::take(int entry, const AheadRequest& wanted) {
    std::optional<Fetched> fetched = takeQueued(entry, wanted);
    if (fetched || !wanted.delta)
        return fetched;
    // A delta asked for before the list stands for the worker's own download as well.
    Fetched early;
    if (takeEarly(*wanted.delta, early) != EarlyOutcome::Arrived)
        return std::nullopt;
    return early;
}

std::optional<DownloadAhead::Fetched> DownloadAhead::takeQueued(int entry,
                                                                const AheadRequest& wanted) {
    reach(entry);
    std::unique_lock lock(m_mutex);
    if (m_first == m_items.size() || m_items[m_first].entry != entry)
        return std::nullopt;
    Item& item = m_items[m_first];
    if (!item.request.sameAs(wanted) || item.state == State::Waiting) {
        // Not started yet: the worker is quicker fetching it in line than waiting.
        drop(item);
        return std::nullopt;
    }
    if (!m_changed.wait(lock, m_pool.token(), [&item] {
            return item.state != State::Running && item.state != State::Rebuilding;
        }))
        return std::nullopt; // the run ends
    // A delta not rebuilt yet is rebuilt by the taker: it has nothing else to do meanwhile.
    if (item.state != State::Done && item.state != State::Downloaded)
        return std::nullopt;
    setState(item, State::Dropped); // the file is the caller's now
    m_changed.notify_all();
    return std::move(item.fetched);
}

std::string DownloadAhead::unpackedFile(const Item& item) const {
    return m_session.tempPath("ahead-" + std::to_string(item.entry), ".tmp");
}

std::string DownloadAhead::packageFile(const Item& item) const {
    return item.resumablePart.empty() ? m_session.tempPath("ahead-" + std::to_string(item.entry),
                                                           item.basis ? ".delta.tmp" : ".tmp.bz2")
                                      : item.resumablePart;
}

DownloadAhead::Fetched DownloadAhead::fetch(Item& item, bool& ok) {
    Fetched fetched;
    ok = false;
    if (m_pool.stopping())
        return fetched;
    if (item.basis)
        return fetchDelta(item, ok);
    const auto listed = static_cast<std::int32_t>(item.size);
    // What libcurl and the unpacking look at; raised by the item's stop.
    std::atomic<bool> cancel{false};
    const std::stop_callback stopTransfer(item.stop.get_token(), [&cancel] { cancel.store(true); });
    PackedFetchRequest request;
    request.url = item.url;
    request.packageFile = packageFile(item);
    request.unpackedFile = fetched.file = unpackedFile(item);
    request.maxUnpackedBytes = maxUnpackedBytes(listed);
    // No digest here: the worker checks the file it takes, as it checks its own downloads.
    DownloadCallbacks& callbacks = request.download;
    callbacks.cancel = &cancel;
    callbacks.resume = !item.resumablePart.empty();
    callbacks.maxBytes = maxPackedBytes(listed);
    // Before each read the body counts with the piece it may bring; the budget is asked only
    // once that is more than was counted for it, and a body that cannot have room is given up.
    std::uint64_t held = item.size;
    callbacks.onProgress = [this, &item, &cancel, &held](std::uint64_t received) {
        const std::uint64_t next = received + kLargestPiece;
        if (next > held) {
            held = next;
            if (!charge(item, next))
                cancel.store(true);
        }
    };
    // While it unpacks, the package and the file beside it are both on disk: a file listed
    // without its size may unpack to far more than arrived, and counts before it is written.
    request.mayHold = [this, &item, &cancel](std::uint64_t bytes) {
        if (!charge(item, bytes))
            cancel.store(true);
        return !cancel.load();
    };
    // A failed download keeps a large file's part for the worker, or the next run.
    PackedFetchResult result = fetchPackedFile(request);
    if (!result.ok())
        return fetched;
    fetched.digest = result.digest;
    fetched.opened = std::move(result.file);
    fetched.packedBytes = result.packageBytes;
    settle(item, fileSize(fetched.file));
    ok = true;
    return fetched;
}

std::optional<std::string> DownloadAhead::basisDigest(const std::string& path) const {
    if (m_sources.basisDigest)
        return m_sources.basisDigest(path);
    ReadDigest read = readDigestUnchanged(path);
    return read.unchanged ? std::optional<std::string>(std::move(read.digest)) : std::nullopt;
}

// A delta is wanted only for the file it starts from; the worker rebuilds and checks the
// result itself. The budget holds it at its exact size, which the cap enforces.
DownloadAhead::Fetched DownloadAhead::fetchDelta(Item& item, bool& ok) {
    Fetched fetched;
    if (!item.basis->digest.empty()) {
        const std::optional<std::string> basis = basisDigest(item.basis->file);
        if (!basis || !digestsEqual(*basis, item.basis->digest))
            return fetched;
    }
    if (std::optional<bool> early = takeEarlyDelta(item, fetched)) {
        ok = *early;
        return fetched;
    }
    std::atomic<bool> cancel{false};
    const std::stop_callback stopTransfer(item.stop.get_token(), [&cancel] { cancel.store(true); });
    DeltaFetchRequest request;
    request.url = item.url;
    request.file = fetched.file = packageFile(item);
    request.size = item.size;
    request.resumable = !item.resumablePart.empty();
    request.download.cancel = &cancel;
    const DownloadResult result = ::fetchDelta(request);
    ok = result.ok();
    if (!ok)
        return fetched;
    fetched.digest = result.digest;
    fetched.packedBytes = result.resumedFrom + result.received;
    return fetched;
}

// The rebuilt file lies beside the game file until the worker installs it, and counts in the
// budget with the delta. The verdict, good or bad, stands only for the player's file as it
// was read from start to end; anything else is left to the worker.
void DownloadAhead::rebuildAhead(Item& item, const std::function<void()>& decoded) {
    const Basis& basis = *item.basis;
    Fetched& fetched = item.fetched;
    if (!reserve(item, item.size + basis.maxBytes) || item.stop.stop_requested())
        return;
    const std::optional<FileFacts> before = factsOf(basis.file);
    if (!before)
        return;
    auto out = std::make_unique<AtomicFile>(basis.file);
    std::string error;
    bool rebuilt = rebuildFromDeltaInto(basis.file, fetched.file, *out, basis.newDigest,
                                        basis.maxBytes, error, item.stop.get_token());
    decoded();
    rebuilt = rebuilt && out->flush();
    if (!rebuilt && error.empty())
        error = out->error();
    if (factsOf(basis.file) != before)
        return; // `out` goes with its file
    fetched.basisFacts = *before;
    if (rebuilt)
        fetched.rebuilt = std::move(out);
    else
        fetched.rebuildError = error;
}

DownloadAhead::Item* DownloadAhead::nextToRebuild() {
    if (m_rebuildSlots == 0)
        return nullptr;
    for (std::size_t i = m_first; i < m_next && i < m_items.size(); ++i) {
        if (m_items[i].state == State::Downloaded)
            return &m_items[i];
    }
    return nullptr;
}

// At most one rebuild decodes per core, the earliest entry first: the worker gets its next
// file soon. Waiting for the disk to take the result leaves the core to the next.
void DownloadAhead::rebuild(std::unique_lock<std::mutex>& lock, Item& item) {
    setState(item, State::Rebuilding);
    --m_rebuildSlots;
    lock.unlock();
    bool slotHeld = true;
    auto releaseSlot = [this, &slotHeld] {
        if (!std::exchange(slotHeld, false))
            return;
        {
            std::lock_guard released(m_mutex);
            ++m_rebuildSlots;
        }
        m_changed.notify_all();
    };
    // Only this thread touches a rebuilding item's fields, apart from its state. Whatever the
    // rebuild throws leaves the delta for the worker to rebuild; the end of the run ends it.
    const std::stop_callback runEnds(m_pool.token(), [&item] { item.stop.request_stop(); });
    try {
        rebuildAhead(item, releaseSlot);
    } catch (...) {
        item.fetched.rebuilt.reset();
        item.fetched.rebuildError.clear();
    }
    releaseSlot();
    lock.lock();
    setState(item, State::Done);
    if (item.unwanted || m_pool.stopping())
        drop(item);
    m_changed.notify_all();
}

// What a fetch that threw may have left: its files, apart from a large file's part. Called
// in a handler, so it throws nothing itself.
void DownloadAhead::removeLeftovers(const Item& item) const {
    try {
        std::remove(unpackedFile(item).c_str()); // never made for a delta: no harm
        if (item.resumablePart.empty())
            std::remove(packageFile(item).c_str());
    } catch (...) {
        // Out of memory for a file name: the run's end removes its temporary files anyway.
    }
}

bool DownloadAhead::downloadReady() const {
    return m_next < m_items.size() &&
           (m_items[m_next].state != State::Waiting || mayStart(m_items[m_next]));
}

// Early deltas first (the list they run ahead of is still on its way), then downloads, which
// wait on the line, then rebuilds, which wait only on the processor.
void DownloadAhead::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_changed.wait(lock, m_pool.token(),
                            [this] { return nextEarly() || downloadReady() || nextToRebuild(); }))
            return;
        if (Item* early = nextEarly()) {
            Item& item = *early;
            setState(item, State::Running);
            lock.unlock();
            {
                const std::stop_callback runEnds(m_pool.token(),
                                                 [&item] { item.stop.request_stop(); });
                fetchEarlyDelta(item);
            }
            m_changed.notify_all();
            lock.lock();
            continue;
        }
        if (!downloadReady()) {
            rebuild(lock, *nextToRebuild());
            continue;
        }
        Item& item = m_items[m_next++];
        if (item.state != State::Waiting)
            continue;
        setState(item, State::Running);
        lock.unlock();
        bool ok = false;
        Fetched fetched;
        // Only this thread touches a running item's fields, apart from its state. Whatever
        // the fetch throws fails the item, which the worker then fetches in line. The end of
        // the run ends its transfer and its waits.
        const std::stop_callback runEnds(m_pool.token(), [&item] { item.stop.request_stop(); });
        try {
            fetched = fetch(item, ok);
        } catch (...) {
            ok = false;
            removeLeftovers(item);
        }
        lock.lock();
        item.fetched = std::move(fetched);
        const bool rebuildWanted = item.basis && !item.basis->newDigest.empty();
        setState(item, !ok ? State::Failed : rebuildWanted ? State::Downloaded : State::Done);
        if (item.unwanted || m_pool.stopping())
            drop(item);
        m_changed.notify_all();
    }
}

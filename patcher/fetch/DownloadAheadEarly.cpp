// The deltas the downloads ahead fetch before the list has come, and how they stand for the
// downloads of the same deltas later (patcher/fetch/DownloadAhead.h, patcher/delta/EarlyDeltas.h).
#include "patcher/fetch/DownloadAhead.h"

#include "common/FetchDelta.h"
#include "common/Md5.h"

#include <atomic>
#include <cstdio>

void DownloadAhead::fetchEarly(std::vector<EarlyDelta> deltas) {
    std::lock_guard lock(m_mutex);
    for (EarlyDelta& delta : deltas) {
        if (!m_earlyByDelta.emplace(deltaIdentity(delta.offer), m_early.size()).second)
            continue;
        Item item;
        item.early = true;
        item.entry = -1;
        item.request = AheadRequest::deltaOf(delta.offer);
        item.url = std::move(delta.url);
        item.size = delta.offer.deltaSize;
        item.basis = Basis{std::move(delta.basis), delta.offer.oldDigest, {}, 0};
        item.basisChecked = delta.basisChecked;
        item.fetched.file = std::move(delta.file);
        m_early.push_back(std::move(item));
        startThread();
    }
}

DownloadAhead::EarlyOutcome DownloadAhead::takeEarly(const DeltaOffer& offer, Fetched& fetched) {
    std::unique_lock lock(m_mutex);
    const auto found = m_earlyByDelta.find(deltaIdentity(offer));
    if (found == m_earlyByDelta.end())
        return EarlyOutcome::NotAsked;
    Item& item = m_early[found->second];
    if (item.state == State::Waiting) {
        setState(item, State::Dropped); // the caller is quicker fetching it than waiting
        return EarlyOutcome::NotAsked;
    }
    if (!m_changed.wait(lock, m_pool.token(), [&item] { return item.state != State::Running; }))
        return EarlyOutcome::NotAsked;
    if (item.state == State::Failed)
        return EarlyOutcome::Failed;
    if (item.state != State::Done)
        return EarlyOutcome::NotAsked;
    setState(item, State::Dropped); // the file is the caller's now
    fetched = std::move(item.fetched);
    // One larger than the judged index allows is not used.
    if (fetched.packedBytes > offer.deltaSize) {
        std::remove(fetched.file.c_str());
        return EarlyOutcome::NotAsked;
    }
    return EarlyOutcome::Arrived;
}

// A delta fetched while the list was on its way stands for this item's download: whether it
// arrived, or nothing when it was not fetched early.
std::optional<bool> DownloadAhead::takeEarlyDelta(const Item& item, Fetched& fetched) {
    if (!item.resumablePart.empty())
        return std::nullopt;
    switch (takeEarly(*item.request.delta, fetched)) {
    case EarlyOutcome::NotAsked:
        return std::nullopt;
    case EarlyOutcome::Failed:
        return false;
    case EarlyOutcome::Arrived:
        break;
    }
    return true;
}

DownloadAhead::Item* DownloadAhead::nextEarly() {
    while (m_nextEarly < m_early.size() && m_early[m_nextEarly].state != State::Waiting)
        ++m_nextEarly;
    return m_nextEarly < m_early.size() ? &m_early[m_nextEarly] : nullptr;
}

// The digests made ahead come in list order while the list is on its way; a digest they will
// not give soon would have to be read here, beside them: that delta is then left to the entry
// that wants it, as if never asked for.
void DownloadAhead::fetchEarlyDelta(Item& item) {
    bool ok = false;
    try {
        const Basis& basis = *item.basis;
        std::optional<std::string> digest;
        if (!item.basisChecked && m_sources.digestSoon)
            digest = m_sources.digestSoon(basis.file);
        if (!item.basisChecked && !(digest && digestsEqual(*digest, basis.digest))) {
            std::lock_guard lock(m_mutex);
            setState(item, State::Dropped);
            return;
        }
        std::atomic<bool> cancel{false};
        const std::stop_callback stopTransfer(item.stop.get_token(),
                                              [&cancel] { cancel.store(true); });
        DeltaFetchRequest request;
        request.url = item.url;
        request.file = item.fetched.file;
        request.size = item.size;
        request.download.cancel = &cancel;
        const DownloadResult result = ::fetchDelta(request);
        ok = result.ok();
        item.fetched.digest = result.digest;
        item.fetched.packedBytes = result.received;
    } catch (...) {
        ok = false;
    }
    if (!ok)
        std::remove(item.fetched.file.c_str());
    std::lock_guard lock(m_mutex);
    setState(item, ok ? State::Done : State::Failed);
}

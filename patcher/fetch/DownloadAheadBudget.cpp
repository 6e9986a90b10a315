// The budget of the downloads ahead: what each job holds on disk, counted before it is
// written, and who waits or gives way when it would be exceeded (patcher/fetch/DownloadAhead.h).
#include "patcher/fetch/DownloadAhead.h"

#include <algorithm>

void DownloadAhead::setState(Item& item, State state) {
    if (item.early) { // bounded by its own choice, outside the budget and the window
        item.state = state;
        return;
    }
    if (holdsPlace(state) && !holdsPlace(item.state)) {
        ++m_busy;
        item.charged = item.size;
        m_busyBytes += item.charged;
    }
    if (!holdsPlace(state) && holdsPlace(item.state)) {
        --m_busy;
        m_busyBytes -= item.charged;
        if (item.unwanted)
            std::erase(m_leaving, &item);
    }
    m_running += state == State::Running;
    m_running -= item.state == State::Running;
    item.state = state;
}

// Items being worked on and finished ones not yet taken hold a place and room in the budget.
bool DownloadAhead::holdsPlace(State state) {
    return state == State::Running || state == State::Downloaded || state == State::Rebuilding ||
           state == State::Done;
}

// Alone an item may take what it needs, as when it started alone; beside others it must fit.
bool DownloadAhead::fits(const Item& item, std::uint64_t bytes) const {
    return bytes <= item.charged || m_busy <= 1 ||
           m_busyBytes + (bytes - item.charged) <= m_budgetBytes;
}

// The same once the items given up have ended their work and left.
bool DownloadAhead::fitsOnceReleased(const Item& item, std::uint64_t bytes) const {
    std::uint64_t releasing = 0;
    std::size_t leaving = 0;
    for (const Item* other : m_leaving) {
        if (other != &item) {
            releasing += other->charged;
            ++leaving;
        }
    }
    return bytes <= item.charged || m_busy - leaving <= 1 ||
           m_busyBytes - releasing + (bytes - item.charged) <= m_budgetBytes;
}

const DownloadAhead::Item* DownloadAhead::earliestBusy() const {
    for (std::size_t i = m_first; i < m_items.size(); ++i) {
        if (holdsPlace(m_items[i].state))
            return &m_items[i];
    }
    return nullptr;
}

// The latest is given up first: the worker wants it last. A finished one goes at once; a
// running one gives its room back when its transfer or rebuild has ended.
void DownloadAhead::giveUpOneAfter(const Item& item) {
    for (std::size_t i = m_items.size(); i-- > m_first && &m_items[i] != &item;) {
        Item& later = m_items[i];
        if (holdsPlace(later.state) && !later.unwanted) {
            drop(later);
            return;
        }
    }
}

// A later entry waits for room: earlier ones leave the budget as the worker takes them. The
// earliest waits for nobody but what it gave up, or every download could wait for another; it
// makes room by giving up later ones, so that what is held never exceeds the budget.
bool DownloadAhead::charge(Item& item, std::uint64_t bytes) {
    std::unique_lock lock(m_mutex);
    const std::stop_token stop = item.stop.get_token();
    auto mustMakeRoom = [&] { return earliestBusy() == &item && !fitsOnceReleased(item, bytes); };
    while (!fits(item, bytes)) {
        if (mustMakeRoom()) {
            giveUpOneAfter(item);
            m_changed.notify_all();
            continue;
        }
        if (!m_changed.wait(lock, stop, [&] { return fits(item, bytes) || mustMakeRoom(); }))
            return false;
    }
    if (stop.stop_requested())
        return false;
    raiseCharge(item, bytes);
    return true;
}

bool DownloadAhead::reserve(Item& item, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (bytes <= item.charged)
        return true;
    if (!fits(item, bytes))
        return false;
    raiseCharge(item, bytes);
    return true;
}

void DownloadAhead::raiseCharge(Item& item, std::uint64_t bytes) {
    if (bytes <= item.charged)
        return;
    m_busyBytes += bytes - item.charged;
    item.charged = bytes;
    if (m_watch)
        m_watch(m_busyBytes);
}

void DownloadAhead::settle(Item& item, std::uint64_t bytes) {
    std::lock_guard lock(m_mutex);
    bytes = std::max(bytes, item.size);
    if (bytes < item.charged) {
        m_busyBytes -= item.charged - bytes;
        item.charged = bytes;
    }
}

// A connection is free once its download has finished; the files that wait for the worker
// are bounded by the budget and their number.
bool DownloadAhead::mayStart(const Item& item) const {
    return m_busy == 0 || (m_running < m_parallel && m_busy < m_parallel * kFinishedPerDownload &&
                           m_busyBytes + item.size <= m_budgetBytes);
}

#include "patcher/delta/EarlyDeltas.h"

#include "common/FetchDelta.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "patcher/PatchSession.h"
#include "patcher/check/DigestPrefetcher.h"
#include "patcher/check/QuickCheck.h"
#include "patcher/delta/DeltaOffers.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadRequest.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include <sys/stat.h>

namespace {

// How long a delta waits for its file's digest from the digests made ahead.
constexpr std::chrono::milliseconds kDigestPatience{200};

} // namespace

EarlyDeltas::EarlyDeltas(const PatchSession& session, const QuickCheck& record,
                         DigestPrefetcher& digests)
    : m_session(session), m_record(record), m_digests(digests),
      m_sessionStop(session.stop.get_token(), [this] { m_stop.request_stop(); }),
      m_stopTransfers(m_stop.get_token(), [this] { m_cancel.store(true); }) {}

void EarlyDeltas::start(const std::vector<DeltaOffer>& offers) {
    const PatchSession& session = m_session;
    if (!deltaOffersStayInside(offers) || session.tempFolder.empty())
        return;
    std::set<std::string> files;
    std::uint64_t bytes = 0;
    for (const DeltaOffer& offer : offers) {
        if (!files.insert(offer.file).second)
            continue; // the first offer of a file: the one its size is checked against
        const DeltaIndexPlace place = splitDeltaIndexFile(offer.file);
        const std::string path(place.path), name(place.name);
        const std::string basis = session.gamePath(path, name);
        struct stat info {};
        if (offer.deltaSize >= static_cast<std::uint64_t>(kResumableBytes) ||
            offer.deltaSize > offer.oldSize / 2 || bytes + offer.deltaSize > kAheadBytes / 2 ||
            ::stat(basis.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) != offer.oldSize)
            continue;
        const std::optional<std::string> recorded = m_record.recordedDigest(basis);
        if (recorded && !digestsEqual(*recorded, offer.oldDigest))
            continue;
        Job job;
        job.url = deltaTreeAddress(session.host, path, name, offer.oldDigest);
        job.file = session.tempPath("early-" + std::to_string(m_jobs.size()), ".delta.tmp");
        job.size = offer.deltaSize;
        job.basis = basis;
        job.oldDigest = offer.oldDigest;
        job.basisChecked = recorded.has_value();
        if (!m_byDelta.emplace(deltaIdentity(offer), m_jobs.size()).second)
            continue;
        bytes += offer.deltaSize;
        m_jobs.push_back(std::move(job));
    }
    if (m_jobs.empty())
        return;
    // On the connections the program opened as it started (patcher/fetch/EarlyRequests.h).
    const std::size_t threads = std::min(kDownloadsAhead, m_jobs.size());
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            break; // the deltas not fetched here are fetched by whoever asks for them
        }
    }
}

EarlyDeltas::~EarlyDeltas() {
    m_stop.request_stop(); // ends the transfers in flight and every wait
    for (std::jthread& thread : m_threads)
        thread.join();
    for (const Job& job : m_jobs) {
        if (job.state != State::Taken)
            std::remove(job.file.c_str());
    }
}

void EarlyDeltas::run() {
    for (;;) {
        Job* job = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop.stop_requested())
                return;
            while (m_next < m_jobs.size() && m_jobs[m_next].state != State::Waiting)
                ++m_next;
            if (m_next == m_jobs.size())
                return;
            job = &m_jobs[m_next++];
            job->state = State::Running;
        }
        if (basisHolds(*job)) {
            fetch(*job);
        } else {
            std::lock_guard lock(m_mutex);
            job->state = State::Taken; // left to whoever wants it, as if never asked for
        }
        m_changed.notify_all();
    }
}

// The digests made ahead come in list order while the list is on its way; a digest they will
// not give soon would have to be read here, beside them: that delta is then fetched in its
// turn, as any other. The wait is short, so nothing ever waits on a prefetcher that is
// itself waiting for the update to take what it made.
bool EarlyDeltas::basisHolds(const Job& job) {
    if (job.basisChecked)
        return true;
    const std::optional<std::string> digest = m_digests.digestIfReady(job.basis, kDigestPatience);
    return digest && digestsEqual(*digest, job.oldDigest);
}

void EarlyDeltas::fetch(Job& job) {
    DeltaFetchRequest request;
    request.url = job.url;
    request.file = job.file;
    request.size = job.size;
    request.download.cancel = &m_cancel;
    DownloadResult result;
    try {
        result = fetchDelta(request);
    } catch (...) {
        result.failure = DownloadFailure::DiskWrite;
    }
    std::lock_guard lock(m_mutex);
    if (result.ok()) {
        job.fetched = Fetched{job.file, result.digest, result.received};
        job.state = State::Arrived;
    } else {
        std::remove(job.file.c_str());
        job.state = State::Failed;
    }
}

EarlyDeltas::Outcome EarlyDeltas::take(const DeltaOffer& offer, Fetched& fetched) {
    const auto found = m_byDelta.find(deltaIdentity(offer));
    if (found == m_byDelta.end())
        return Outcome::NotAsked;
    std::unique_lock lock(m_mutex);
    Job& job = m_jobs[found->second];
    if (job.state == State::Waiting) {
        job.state = State::Taken; // the caller is quicker fetching it than waiting
        return Outcome::NotAsked;
    }
    m_changed.wait(lock, m_stop.get_token(), [&job] { return job.state != State::Running; });
    if (job.state != State::Arrived)
        return job.state == State::Failed ? Outcome::Failed : Outcome::NotAsked;
    job.state = State::Taken;
    fetched = std::move(job.fetched);
    return Outcome::Arrived;
}

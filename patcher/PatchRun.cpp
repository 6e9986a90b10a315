#include "patcher/PatchRun.h"

#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/StandingConnections.h"
#include "patcher/UpdateActions.h"
#include "patcher/delta/DeltaUpdate.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "patcher/fetch/EarlyRequests.h"
#include "patcher/list/ListEntryCheck.h"
#include "patcher/list/UpdateListReader.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <sys/stat.h>

namespace {

// At most half of what the prefetcher may hold, so that digests the new list never asks for
// cannot stall it.
constexpr std::size_t kKeptListFilesDigested = DigestPrefetcher::maxWaiting / 2;

// A cheap guess, before anything is applied, whether an entry will download: its target is
// missing or has another size (or, for append, the file to extend is there). A wrong guess
// costs a wasted or an in-line download, never a wrong file.
bool probablyDownloads(const PatchSession& session, const ListEntry& entry) {
    struct stat info {};
    if (entry.action == "append")
        return ::stat(session.gamePath(entry.path, entry.old_name).c_str(), &info) == 0;
    return ::stat(session.gamePath(entry.path, entry.name).c_str(), &info) != 0 ||
           info.st_size != entry.size;
}

// A download queued ahead once the list has been looked through.
using Queueing = std::function<void()>;

// A create entry whose file has the size a delta on offer starts from will probably take that
// delta. When that is also the listed size the file may well be up to date already, so its
// digest is checked before the delta is fetched; otherwise a wrong guess costs at most one
// small download, and reading the file twice would cost more.
Queueing deltaAhead(const PatchSession& session, const DeltaOffers& deltas, int entryIndex,
                    const ListEntry& entry, DownloadAhead& ahead) {
    if (deltas.empty() || entry.action != "create")
        return {};
    const std::string target = session.gamePath(entry.path, entry.name);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const DeltaOffer* offer = deltas.guess(entry, static_cast<std::uint64_t>(info.st_size));
    if (!offer)
        return {};
    const std::string file = deltaDownloadFile(session, entry, offer->oldDigest, offer->deltaSize);
    DownloadAhead::Basis basis;
    basis.file = target;
    basis.digest = info.st_size == entry.size ? offer->oldDigest : std::string();
    basis.newDigest = entry.md5;
    basis.maxBytes = maxUnpackedBytes(entry.size);
    return [&ahead, entryIndex, offer = *offer, url = deltaAddress(session, entry, *offer),
            part = file.ends_with(kResumableEnding) ? file : std::string(),
            basis = std::move(basis)] { ahead.enqueueDelta(entryIndex, offer, url, part, basis); };
}

} // namespace

PatchRun::PatchRun(PatchSession& session)
    : m_session(session), m_record(session.gameFolder, session.fullCheck),
      m_ahead(session, kDownloadsAhead, kAheadBytes, [this] {
          DownloadAheadSources sources;
          sources.digestSoon = [this](const std::string& path) {
              return m_digests.digestIfReady(path, kEarlyDigestPatience);
          };
          // A file a delta starts from is read at most once in a run.
          sources.basisDigest = [this](const std::string& path) { return knownDigest(path); };
          return sources;
      }()) {}

// What the run knows of a file's digest without the worker's turn: the record, the digests
// made ahead, or a reading proved unchanged; nothing when it cannot be had.
std::optional<std::string> PatchRun::knownDigest(const std::string& path) {
    if (std::optional<std::string> recorded = m_record.recordedDigest(path))
        return recorded;
    if (std::optional<std::string> made = m_digests.digestIfReady(path))
        return made;
    try {
        ReadDigest read = readDigestUnchanged(path);
        if (read.unchanged)
            return std::optional<std::string>(std::move(read.digest));
    } catch (...) {
        // Unreadable now: the worker meets the same when it reaches the entry.
    }
    return std::nullopt;
}

// A new list names mostly the same files as the kept one, and an unchanged one exactly these.
// Files the record vouches for are not read, as the update would not read them.
void PatchRun::digestKeptListFiles() {
    const ListFile list = openListFile(m_session.gamePath("", kUpdateListName));
    if (!list)
        return;
    UpdateListReader reader(list.get());
    if (reader.countLinesOfBoundedList() < 0)
        return;
    reader.readAsGbk(!reader.isUtf8());
    ListEntry entry;
    std::size_t queued = 0;
    for (UpdateListReader::Step step; queued < kKeptListFilesDigested &&
                                      (step = reader.next(entry)) != UpdateListReader::Step::End;) {
        if (step != UpdateListReader::Step::Entry)
            continue;
        if (checkListEntry(entry).kind != ListEntryProblem::Kind::None)
            break;
        const std::string target = m_session.gamePath(entry.path, entry.name);
        if (entry.action != "append" && !m_record.recordedDigest(target)) {
            m_digests.enqueue(target);
            ++queued;
        }
    }
}

// The deltas the index asked for at the start offers are fetched now, on the connections
// opened then; without those, the connections for the downloads ahead make their handshakes
// while the list comes. An index that must be signed is judged only once the list is in:
// nothing is asked for on its word before.
void PatchRun::prepareDownloads() {
    if (m_session.early && !m_session.updateKey.present()) {
        if (const std::optional<std::string> index = m_session.early->deltaIndexText()) {
            if (std::optional<std::vector<DeltaOffer>> offers = parseDeltaIndex(*index))
                m_ahead.fetchEarly(chooseEarlyDeltas(m_session, *offers, m_record));
        }
    }
    if (!m_session.early)
        openConnectionsAhead(m_session.host, kDownloadsAhead);
}

void PatchRun::plan(std::FILE* list, bool gbk) {
    m_listReached = true;
    m_deltas = fetchDeltaOffers(m_session);
    UpdateListReader scan(list);
    scan.readAsGbk(gbk);
    ListEntry entry;
    int index = 0;
    std::set<std::string> parts; // a large file listed twice must not be fetched twice at once
    std::map<std::string, std::set<std::string>> targets; // game file names by folder
    std::vector<Queueing> downloads;
    for (UpdateListReader::Step step; (step = scan.next(entry)) != UpdateListReader::Step::End;) {
        if (step != UpdateListReader::Step::Entry)
            continue;
        const int entryIndex = index++;
        if (checkListEntry(entry).kind != ListEntryProblem::Kind::None)
            break; // the update stops there
        const std::string target = m_session.gamePath(entry.path, entry.name);
        const std::size_t slash = target.rfind('/');
        targets[target.substr(0, slash)].insert(target.substr(slash + 1));
        // A file the record vouches for is not read at all.
        if (entry.action != "append" && !m_record.recordedDigest(target))
            m_digests.enqueue(target);
        if (Queueing delta = deltaAhead(m_session, m_deltas, entryIndex, entry, m_ahead)) {
            downloads.push_back(std::move(delta));
            continue;
        }
        if (!probablyDownloads(m_session, entry))
            continue;
        const DownloadRequest request = packedRequestFor(entry);
        const std::string part = isResumable(m_session, request)
                                     ? packedDownloadFile(m_session, request)
                                     : std::string();
        if (!part.empty() && !parts.insert(part).second)
            continue;
        downloads.push_back([this, entryIndex, url = downloadAddress(m_session, request), part,
                             size = static_cast<std::uint64_t>(std::max(entry.size, 0))] {
            m_ahead.enqueue(entryIndex, url, part, size);
        });
    }
    // An install cut off (a crash, SIGTERM) leaves its hidden new file beside the game file;
    // nothing else would ever remove it. Only then are downloads queued: a delta rebuilt
    // ahead writes its new file just there.
    for (const auto& [folder, names] : targets)
        removeStaleTemporariesIn(folder, names);
    for (const Queueing& queue : downloads)
        queue();
    std::clearerr(list);
    std::rewind(list);
}

void PatchRun::reach(int index) {
    m_entry = index;
    m_ahead.reach(index);
}

void PatchRun::saveRecord(bool finished) const {
    std::string error;
    if (m_listReached && !m_record.save(finished, &error))
        LogWarning("%s", htmlEscape(error).c_str());
}

std::string PatchRun::digestOf(const std::string& path) {
    return m_record.digestOf(path,
                             [this](const std::string& file) { return m_digests.digestOf(file); });
}

void PatchRun::gameFileChanged(const std::string& path) {
    m_digests.forget(path);
}

const DeltaOffer* PatchRun::deltaFor(const ListEntry& entry, std::string_view localDigest) {
    return m_deltas.find(entry, localDigest);
}

std::optional<DownloadAhead::Fetched> PatchRun::takeFetchedAhead(const AheadRequest& request) {
    return m_ahead.take(m_entry, request);
}

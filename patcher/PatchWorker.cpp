#include "patcher/PatchWorker.h"

#include "common/AcceptedEditions.h"
#include "common/DigestFile.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/StandingConnections.h"
#include "common/UpdateSignature.h"
#include "patcher/PatcherTexts.h"
#include "patcher/UpdateActions.h"
#include "patcher/check/DigestPrefetcher.h"
#include "patcher/check/QuickCheck.h"
#include "patcher/delta/DeltaOffers.h"
#include "patcher/delta/DeltaUpdate.h"
#include "patcher/delta/EarlyDeltas.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "patcher/fetch/EarlyRequests.h"
#include "patcher/list/ListEntryCheck.h"
#include "patcher/list/UpdateListReader.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

std::string localListDigest(const std::string& listFile) {
    struct stat info {};
    if (::stat(listFile.c_str(), &info) != 0)
        return {};
    try {
        return md5OfFile(listFile);
    } catch (const CException&) {
        return {}; // unreadable: treat as missing, so the list is fetched again
    }
}

// The list's statement must be for this game: the one the launcher named, else the one kept
// in the game folder, else any (and that one is kept from then on).
StatementExpectation listExpectation(const PatchSession& session,
                                     const AcceptedEditions& editions) {
    StatementExpectation expected;
    expected.role = kRoleUpdateList;
    if (!session.gameCode.empty())
        expected.scope = gameScope(session.gameCode);
    else if (const std::optional<AcceptedEdition> kept = editions.find(kRoleUpdateList))
        expected.scope = kept->scope;
    expected.lowestEdition = editions.lowestFor(kRoleUpdateList, expected.scope);
    expected.now = secondsNow();
    return expected;
}

// `failure` ends the step that needed it too, with the step's own report after it.
FlowFailure followedBy(FlowFailure failure, const char* text) {
    failure.followUps.push_back(FlowFailure{text, text});
    return failure;
}

std::optional<FlowFailure> fetchPublishedDigest(PatchSession& session, std::string& digest) {
    DownloadRequest request;
    request.name = kListDigestName;
    request.toMemory = true;
    request.memoryTarget = &digest;
    request.maxBytes = kMaxDigestFileBytes;
    if (std::optional<FlowFailure> failure = DownloadUpdateFile(session, request))
        return followedBy(std::move(*failure), kCheckFailedText);
    if (!session.updateKey.present())
        return std::nullopt;
    AcceptedEditions editions(session.gameFolder);
    if (acceptSignedDigest(session.updateKey, downloadAddress(session, request), digest,
                           listExpectation(session, editions), editions))
        return std::nullopt;
    return FlowFailure{kCheckFailedText, kCheckFailedText}; // the reason is logged already
}

std::optional<FlowFailure> fetchList(PatchSession& session, const std::string& digest) {
    DownloadRequest request;
    request.name = kUpdateListName;
    request.digest = digest;
    request.maxBytes = kMaxUpdateListBytes;
    if (std::optional<FlowFailure> failure = DownloadUpdateFile(session, request))
        return followedBy(std::move(*failure), kListFetchFailedText);
    return std::nullopt;
}

// The offending field is the list's text: escaped, within the program's log line as it
// has always been written.
std::optional<FlowFailure> refusal(const ListEntry& entry) {
    const ListEntryProblem problem = checkListEntry(entry);
    switch (problem.kind) {
    case ListEntryProblem::Kind::None:
        return std::nullopt;
    case ListEntryProblem::Kind::Unsafe:
        return FlowFailure{kUnsafeEntryLogLine + htmlEscape(problem.detail), kUnsafeEntryMessage};
    case ListEntryProblem::Kind::Invalid:
        break;
    }
    return FlowFailure{kInvalidEntryLogLine + htmlEscape(entry.action) + " " +
                           htmlEscape(problem.detail),
                       kInvalidEntryMessage};
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// While the server is asked whether the list changed, the first files the kept list names
// are digested: a new list names mostly the same files, and an unchanged one exactly these.
// Files the record vouches for are not read, as the update would not read them. At most
// half of what the prefetcher may hold, so that digests the new list never asks for cannot
// stall it.
constexpr std::size_t kKeptListFilesDigested = DigestPrefetcher::maxWaiting / 2;

void digestKeptListFiles(const PatchSession& session, const QuickCheck& quickCheck,
                         DigestPrefetcher& prefetcher) {
    std::unique_ptr<std::FILE, FileCloser> list(
        std::fopen(session.gamePath("", kUpdateListName).c_str(), "r"));
    struct stat info {};
    if (!list || ::fstat(::fileno(list.get()), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxUpdateListBytes)
        return;
    UpdateListReader reader(list.get());
    if (reader.countLines() < 0)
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
        const std::string target = session.gamePath(entry.path, entry.name);
        if (entry.action != "append" && !quickCheck.recordedDigest(target)) {
            prefetcher.enqueue(target);
            ++queued;
        }
    }
}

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
Queueing deltaAhead(const PatchSession& session, int entryIndex, const ListEntry& entry,
                    DownloadAhead& ahead) {
    if (!session.deltas || entry.action != "create")
        return {};
    const std::string target = session.gamePath(entry.path, entry.name);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const DeltaOffer* offer =
        session.deltas->guess(entry, static_cast<std::uint64_t>(info.st_size));
    if (!offer)
        return {};
    const std::string file = deltaDownloadFile(session, entry, offer->oldDigest, offer->deltaSize);
    DownloadAhead::Basis basis;
    basis.file = target;
    basis.digest = info.st_size == entry.size ? offer->oldDigest : std::string();
    basis.newDigest = entry.md5;
    basis.maxBytes = maxUnpackedBytes(entry.size);
    return [&ahead, entryIndex, url = deltaAddress(session, entry, *offer),
            part = file.ends_with(kResumableEnding) ? file : std::string(), size = offer->deltaSize,
            basis = std::move(basis)] { ahead.enqueueDelta(entryIndex, url, part, size, basis); };
}

// Lines up the targets the create and replaceto entries will check, for digesting ahead, and
// the downloads that later entries will probably need.
void queueAhead(std::FILE* list, bool gbk, const PatchSession& session,
                DigestPrefetcher& prefetcher, DownloadAhead& ahead) {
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
        const std::string target = session.gamePath(entry.path, entry.name);
        const std::size_t slash = target.rfind('/');
        targets[target.substr(0, slash)].insert(target.substr(slash + 1));
        // A file the record vouches for is not read at all.
        if (entry.action != "append" &&
            !(session.quickCheck && session.quickCheck->recordedDigest(target)))
            prefetcher.enqueue(target);
        if (Queueing delta = deltaAhead(session, entryIndex, entry, ahead)) {
            downloads.push_back(std::move(delta));
            continue;
        }
        if (!probablyDownloads(session, entry))
            continue;
        const DownloadRequest request = packedRequestFor(entry);
        const std::string part =
            isResumable(session, request) ? packedDownloadFile(session, request) : std::string();
        if (!part.empty() && !parts.insert(part).second)
            continue;
        downloads.push_back([&ahead, entryIndex, url = downloadAddress(session, request), part,
                             size = static_cast<std::uint64_t>(std::max(entry.size, 0))] {
            ahead.enqueue(entryIndex, url, part, size);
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

// The helpers that work beside the worker during a run. They belong to PatchWorker, so a
// failure is shown the moment it happens, not once they have stopped.
struct Helpers {
    std::optional<QuickCheck> quickCheck;
    std::optional<DeltaOffers> deltas;
    std::optional<DigestPrefetcher> prefetcher;
    std::optional<EarlyDeltas> earlyDeltas; // outlives the downloads ahead that take from it
    std::optional<DownloadAhead> ahead;
};

// A new list is on its way: files will most likely be fetched. The deltas the index asked for
// at the start offers are fetched now, on the connections opened then; without those, the
// connections for the downloads ahead make their handshakes while the list comes. An index
// that must be signed is judged only once the list is in: nothing is asked for on its word
// before.
void prepareDownloads(PatchSession& session, Helpers& helpers, const QuickCheck& record) {
    std::optional<std::vector<DeltaOffer>> offers;
    if (session.early && !session.updateKey.present()) {
        if (const std::optional<std::string> index = session.early->deltaIndexText())
            offers = parseDeltaIndex(*index);
    }
    if (offers)
        helpers.earlyDeltas.emplace(session, *offers, record, *helpers.prefetcher);
    if (!session.early)
        openConnectionsAhead(session.host, kDownloadsAhead);
}

// What the downloads ahead take from the run: the deltas fetched before the list (handed
// over once; they outlive the downloads, by Helpers' order), and the digests the run knows
// of the player's files, so that a file a delta starts from is read at most once.
DownloadAheadSources aheadSources(Helpers& helpers, const QuickCheck& record) {
    DownloadAheadSources sources;
    if (helpers.earlyDeltas && helpers.earlyDeltas->size() > 0)
        sources.early = &*helpers.earlyDeltas;
    sources.basisDigest = [&record, &prefetcher = *helpers.prefetcher](const std::string& path) {
        if (std::optional<std::string> recorded = record.recordedDigest(path))
            return recorded;
        if (std::optional<std::string> made = prefetcher.digestIfReady(path))
            return made;
        try {
            ReadDigest read = readDigestUnchanged(path);
            if (read.unchanged)
                return std::optional<std::string>(std::move(read.digest));
        } catch (...) {
            // Unreadable now: the worker meets the same when it reaches the entry.
        }
        return std::optional<std::string>();
    };
    return sources;
}

std::optional<FlowFailure> runUpdate(PatchSession& session, Helpers& helpers) {
    session.view.setLine(ProgressView::Line::Status, kCheckingStatus);
    LogInfo("%s", kCheckingLogLine);

    struct Detach {
        PatchSession& session;
        ~Detach() {
            session.quickCheck = nullptr;
            session.deltas = nullptr;
            session.prefetcher = nullptr;
            session.ahead = nullptr;
            session.entryIndex = -1;
        }
    } detach{session};

    // Made before any game file is looked at: its start time dates what this run reads.
    QuickCheck quickCheck(session.gameFolder, session.fullCheck);
    DigestPrefetcher& prefetcher = helpers.prefetcher.emplace();
    const std::string localDigest = localListDigest(session.gamePath("", kUpdateListName));
    digestKeptListFiles(session, quickCheck, prefetcher);

    std::string published;
    if (std::optional<FlowFailure> failure = fetchPublishedDigest(session, published))
        return failure;
    published = readSingleDigest(published, DigestFileReader::Patcher);

    if (digestsEqual(localDigest, published)) {
        LogInfo("%s", kListIntactLogLine);
        closeStandingConnections(); // opened for a new list's downloads: not needed
    } else {
        prepareDownloads(session, helpers, quickCheck);
        std::remove(session.gamePath("", kUpdateListName).c_str());
        if (std::optional<FlowFailure> failure = fetchList(session, published))
            return failure;
    }

    std::unique_ptr<std::FILE, FileCloser> list(
        std::fopen(session.gamePath("", kUpdateListName).c_str(), "r"));
    if (!list)
        return FlowFailure{kListUnreadableLogLine, kListUnreadableMessage};
    // A list kept from an earlier run is bounded like a downloaded one.
    struct stat listInfo {};
    UpdateListReader reader(list.get());
    const int total = ::fstat(::fileno(list.get()), &listInfo) == 0 &&
                              static_cast<std::uint64_t>(listInfo.st_size) <= kMaxUpdateListBytes
                          ? reader.countLines()
                          : -1;
    if (total < 0)
        return FlowFailure{kListTooLargeLogLine, kListUnreadableMessage};

    session.quickCheck = &helpers.quickCheck.emplace(std::move(quickCheck));
    session.deltas = &helpers.deltas.emplace(fetchDeltaOffers(session));
    DownloadAhead& ahead = helpers.ahead.emplace(session, kDownloadsAhead, kAheadBytes,
                                                 aheadSources(helpers, *session.quickCheck));
    // A list from an older server is not UTF-8: it is GBK, like everything that server wrote.
    reader.readAsGbk(!reader.isUtf8());
    queueAhead(list.get(), !reader.isUtf8(), session, prefetcher, ahead);
    session.prefetcher = &prefetcher;
    session.ahead = &ahead;
    for (int index = 0;;) {
        ListEntry entry;
        const UpdateListReader::Step step = reader.next(entry);
        if (step == UpdateListReader::Step::End)
            break;
        if (step == UpdateListReader::Step::Entry) {
            session.entryIndex = index++;
            ahead.reach(session.entryIndex);
            if (std::optional<FlowFailure> refused = refusal(entry))
                return refused;
            char status[600];
            std::snprintf(status, sizeof status, kUpdatingFileFormat, entry.name.c_str());
            session.view.setLineWithName(ProgressView::Line::Status, status, entry.name);
            LogInfo(kUpdatingFileFormat, htmlEscape(entry.name).c_str());
            if (std::optional<FlowFailure> failure = applyListEntry(session, entry))
                return failure;
        }
        session.view.setBar(ProgressView::Bar::Overall,
                            total > 0 ? reader.consumed() * 100 / total : 100);
    }
    LogInfo("%s", kUpdateDoneLogLine);
    return std::nullopt;
}

// Whatever the run throws becomes its failure: nothing leaves the worker's thread.
std::optional<FlowFailure> runGuarded(PatchSession& session, Helpers& helpers) {
    try {
        return runUpdate(session, helpers);
    } catch (const std::exception& e) {
        return FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, e.what()};
    } catch (...) {
        return FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, "an unknown exception"};
    }
}

// A record that cannot be written costs the next start a full check, nothing more.
void saveQuickCheck(const Helpers& helpers, bool finished) {
    std::string error;
    if (helpers.quickCheck && !helpers.quickCheck->save(finished, &error))
        LogWarning("%s", htmlEscape(error).c_str());
}

} // namespace

int PatchWorker(PatchSession& session) {
    if (session.tempPrefix.empty() && session.tempFolder.empty())
        session.usePrivateTemporaryFolder();
    else if (session.tempPrefix.empty())
        session.useTemporaryFolder(session.tempFolder);
    if (session.tempFolder.empty()) {
        reportFailure(session.view, FlowFailure{kNoTempFolderLogLine, kNoTempFolderMessage});
        return patchExitFailed;
    }
    session.removeTemporaryFiles(true); // what an earlier run that was cut off left
    int code = patchExitDone;
    {
        Helpers helpers;
        if (const std::optional<FlowFailure> failure = runGuarded(session, helpers)) {
            reportFailure(session.view, *failure);
            code = patchExitFailed;
        }
        saveQuickCheck(helpers, code == patchExitDone);
    } // the helpers stop here, before their files are removed
    // A run that did not finish keeps its partial large downloads for the next one.
    session.removeTemporaryFiles(code != patchExitDone);
    return code;
}

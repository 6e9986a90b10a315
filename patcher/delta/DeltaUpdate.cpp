#include "patcher/delta/DeltaUpdate.h"

#include "common/Download.h"
#include "common/DownloadReport.h"
#include "common/FetchDelta.h"
#include "common/HtmlLog.h"
#include "patcher/PatcherTexts.h"
#include "patcher/delta/DeltaOffers.h"
#include "patcher/delta/DeltaRebuild.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadRequest.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "platform/AtomicFile.h"

#include <cstdio>
#include <optional>

#include <sys/stat.h>

namespace {

// The delta's way from the server to the temporary folder, shown and logged like a packed
// file's download. Nothing here ends the update: a failure is the caller's cue to fall back.
class DeltaFetch {
public:
    DeltaFetch(PatchSession& session, EntryServices& run, const ListEntry& entry,
               const DeltaOffer& offer)
        : m_session(session), m_run(run), m_entry(entry), m_offer(offer),
          m_url(deltaAddress(session, entry, offer)),
          m_file(deltaDownloadFile(session, entry, offer.oldDigest, offer.deltaSize)) {}

    const std::string& file() const { return m_file; }

    // Rebuilds the delta into `target`, or installs what was rebuilt ahead from the very file
    // that is there now; the reason when the target did not become the listed file.
    std::optional<std::string> rebuild(const std::string& target) {
        if (!m_ahead.rebuildHoldsFor(target)) {
            m_ahead.rebuilt.reset();
            std::string error;
            if (!rebuildFromDelta(target, m_file, target, m_entry.md5,
                                  maxUnpackedBytes(m_entry.size), error))
                return error;
            return std::nullopt;
        }
        if (!m_ahead.rebuilt)
            return m_ahead.rebuildError;
        if (!m_ahead.rebuilt->commit())
            return m_ahead.rebuilt->error();
        return std::nullopt;
    }

    // The delta in file(), or the reason it is not there.
    std::optional<std::string> run() {
        if (takeFetchedAhead())
            return std::nullopt;
        DeltaFetchRequest request;
        request.url = m_url;
        request.file = m_file;
        request.size = m_offer.deltaSize;
        request.resumable = m_file.ends_with(kResumableEnding);
        request.download.onStep = [this](DownloadStep which) { step(downloadStepText(which)); };
        request.download.onProgress = [this](std::uint64_t received) { showProgress(received); };
        const DownloadResult result = fetchDelta(request);
        if (!result.ok())
            return result.detail;
        step(kDownloadedText);
        return std::nullopt;
    }

private:
    bool takeFetchedAhead() {
        std::optional<DownloadAhead::Fetched> fetched = ::takeFetchedAhead(
            m_run, AheadRequest::deltaOf(m_offer), m_file, [this](const char* text) { step(text); },
            [this](std::uint64_t received) { showProgress(received); });
        if (!fetched)
            return false;
        m_ahead = std::move(*fetched);
        return true;
    }

    void step(const char* text) {
        LogInfo("%s%s", kListItem, text);
        m_session.view.setLine(ProgressView::Line::Detail, text);
    }

    // The bytes that really cross the line: the delta's, not the file's.
    void showProgress(std::uint64_t received) {
        showDownloadProgress(m_session.view, m_entry.name, received, m_offer.deltaSize);
    }

    PatchSession& m_session;
    EntryServices& m_run;
    const ListEntry& m_entry;
    const DeltaOffer& m_offer;
    const std::string m_url;
    const std::string m_file;
    DownloadAhead::Fetched m_ahead; // what was done ahead, when anything
};

} // namespace

std::string deltaDownloadFile(const PatchSession& session, const ListEntry& entry,
                              const std::string& oldDigest, std::uint64_t deltaSize) {
    const bool resumable =
        deltaSize >= static_cast<std::uint64_t>(kResumableBytes) && !session.tempPrefix.empty();
    if (!resumable)
        return session.tempPath(entry.name, ".delta.tmp");
    // Tagged with both ends, so that only this very delta is ever continued.
    return session.resumablePath(entry.name, entry.path, oldDigest + "-" + entry.md5, ".delta");
}

bool updateFromDelta(PatchSession& session, const ListEntry& entry, const std::string& localDigest,
                     EntryServices& run) {
    if (entry.action != "create")
        return false;
    const DeltaOffer* offer = run.deltaFor(entry, localDigest);
    if (!offer)
        return false;
    LogInfo("%s", kDeltaUsedLogLine);
    DeltaFetch fetch(session, run, entry, *offer);
    std::optional<std::string> failure = fetch.run();
    if (!failure) {
        LogInfo("%s%s", kListItem, kRebuildingText);
        session.view.setLine(ProgressView::Line::Detail, kRebuildingText);
        const std::string target = session.gamePath(entry.path, entry.name);
        failure = fetch.rebuild(target);
        run.gameFileChanged(target);
    }
    // A part that broke off stays for the next run; a whole delta is of no more use.
    struct stat info {};
    if (!failure || ::stat(fetch.file().c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) >= offer->deltaSize)
        std::remove(fetch.file().c_str());
    if (failure)
        LogWarning(kDeltaFailedLogFormat, htmlEscape(*failure).c_str());
    return !failure;
}

/*
 * Fetches one requested file and carries it as far as its kind needs: text goes to the caller's
 * string, a packed file stays unpacked in the temporary folder, a plain file is put in the game
 * folder. `DownloadUpdateFile` runs one `Transfer`, whose `run` repeats attempts until one ends
 * the request. The first attempt may be answered by a download made ahead, or for the list's
 * digest by the request sent at start; both come back as an ordinary `Attempt`, so the same checks
 * follow. Only a wrong digest is tried again; every other failure is returned at once.
 */
#include "patcher/fetch/DownloadUpdateFile.h"

#include "common/Download.h"
#include "common/DownloadReport.h"
#include "common/FetchPackedFile.h"
#include "common/HtmlLog.h"
#include "common/InstallOpenFile.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "patcher/PatcherTexts.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/EarlyRequests.h"
#include "platform/FileHandle.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace {

// Counts wrong digests, not attempts in general: the first three lead to another try and the
// fourth ends the request, so a file is received at most four times, one made ahead included.
constexpr int kMaxMismatches = 3;

// What one attempt brought: a failure that ends the request, or a received file and whether
// it has the request's digest; the file is kept open, so that what is checked is installed.
struct Attempt {
    // Set: `run` returns it without another try, and the other two fields mean nothing.
    std::optional<FlowFailure> failure;
    // Stays false for text, which has no digest check here; `run` must return for text before it
    // reads this.
    bool matches = false;
    FileHandle file = {};
};

class Transfer {
public:
    // Keeps references to all three arguments, so they must outlive the object. For a plain file
    // `m_downloadFile` and `m_resultFile` are the same path; for a packed one they are the archive
    // and what is unpacked from it. A size of 0 means unknown, and no progress is shown then.
    Transfer(PatchSession& session, EntryServices& run, const DownloadRequest& request)
        : m_session(session), m_run(run), m_request(request), m_showProgress(request.size > 0),
          m_resumable(isResumable(session, request)),
          m_downloadFile(request.packed ? packedDownloadFile(session, request)
                                        : downloadResultFile(session, request.name)),
          m_resultFile(downloadResultFile(session, request.name)) {}

    std::optional<FlowFailure> run() {
        for (int mismatches = 0;;) {
            std::optional<Attempt> ahead;
            // Asked only on the first pass: once a digest was wrong, the next bytes must come from
            // the server.
            if (mismatches == 0)
                ahead = takeFetchedAhead();
            Attempt attempt = ahead ? std::move(*ahead) : this->attempt();
            if (attempt.failure)
                return attempt.failure;
            if (m_request.toMemory)
                return std::nullopt;
            if (attempt.matches && !m_request.packed)
                return placeInGameFolder(attempt.file);
            // The unpacked file is left in the temporary folder; whoever passed `receivedFile`
            // installs from that handle, the very bytes whose digest was compared.
            if (attempt.matches) {
                if (m_request.receivedFile)
                    *m_request.receivedFile = std::move(attempt.file);
                return std::nullopt;
            }
            // Logged before the count goes up, so the first wrong file is logged with 0.
            LogWarning(kWrongFileFormat, mismatches);
            ++mismatches;
            m_session.view.setBar(ProgressView::Bar::Detail, 100);
            if (mismatches > kMaxMismatches) {
                std::remove(m_resultFile.c_str());
                return FlowFailure{kRetriesFailedLogLine, kRetriesFailedMessage};
            }
        }
    }

private:
    void setDownloadLine(const char* text) {
        if (m_showProgress)
            m_session.view.setLine(ProgressView::Line::Detail, text);
    }

    // The log gets every step, while the window's line changes only when the size is known.
    void step(const char* text) {
        LogInfo("%s%s", kListItem, text);
        setDownloadLine(text);
    }

    // The cast to unsigned cannot meet a negative size, because `m_showProgress` requires one
    // above 0.
    void showProgress(std::uint64_t received) {
        if (m_showProgress)
            showDownloadProgress(m_session.view, m_request.name, received,
                                 static_cast<std::uint64_t>(m_request.size));
    }

    void showUnpacking() {
        LogInfo("%s", kUnpackingLogLine);
        m_session.view.setLine(ProgressView::Line::Detail, kUnpackingLine);
    }

    FlowFailure downloadFailure(const DownloadResult& result) const {
        return describeDownloadFailure(result, m_request.maxBytes, kPatcherDownloadStyle);
    }

    std::optional<Attempt> takeFetchedAhead();
    Attempt takeEarlyText(EarlyRequests::TextDownload& early);
    Attempt attempt();
    std::optional<FlowFailure> placeInGameFolder(const FileHandle& file);

    PatchSession& m_session;
    EntryServices& m_run;
    const DownloadRequest& m_request;
    const bool m_showProgress;
    const bool m_resumable;
    const std::string m_downloadFile;
    const std::string m_resultFile;
};

// A download made ahead for this entry stands for the first attempt, showing the steps a
// download of its own would have shown; its digest is checked like any other.
std::optional<Attempt> Transfer::takeFetchedAhead() {
    // Only packed files are fetched ahead as whole files, so text and plain files go straight to
    // `attempt`.
    if (!m_request.packed)
        return std::nullopt;
    // The leading `::` picks the free function, since the member of the same name would hide it.
    // It moves the file to `m_resultFile` and replays the steps through the two callbacks.
    std::optional<DownloadAhead::Fetched> fetched = ::takeFetchedAhead(
        m_run, AheadRequest::packedFile(), m_resultFile, [this](const char* text) { step(text); },
        [this](std::uint64_t received) { showProgress(received); });
    if (!fetched)
        return std::nullopt;
    showUnpacking();
    // A wrong digest here counts as the first mismatch, and `run` then downloads the file itself.
    return Attempt{std::nullopt, digestsEqual(fetched->digest, m_request.digest),
                   std::move(fetched->opened)};
}

// The request the run sent as it started stands for this attempt: its steps are shown and
// logged now, and its outcome is this attempt's.
Attempt Transfer::takeEarlyText(EarlyRequests::TextDownload& early) {
    for (DownloadStep which : early.steps)
        step(downloadStepText(which));
    if (!early.result.ok())
        return {downloadFailure(early.result)};
    step(kDownloadedText);
    if (m_request.memoryTarget)
        *m_request.memoryTarget = std::move(early.text);
    return {};
}

// Makes one request to the server and turns its result into an `Attempt`; retrying is left to
// `run`.
Attempt Transfer::attempt() {
    DownloadCallbacks callbacks;
    callbacks.onStep = [this](DownloadStep which) { step(downloadStepText(which)); };
    callbacks.onProgress = [this](std::uint64_t received) { showProgress(received); };
    callbacks.maxBytes = m_request.maxBytes;
    callbacks.resume = m_resumable;
    const std::string url = downloadAddress(m_session, m_request);

    if (m_request.toMemory) {
        // When the early request has nothing to give, the digest is downloaded below like any
        // other text.
        if (std::optional<EarlyRequests::TextDownload> early =
                m_request.listDigest && m_session.early ? m_session.early->takeListDigest()
                                                        : std::nullopt)
            return takeEarlyText(*early);
        // `downloadToText` needs a string to write to; without a `memoryTarget` the text is
        // dropped with this one.
        std::string unused;
        const DownloadResult result = downloadToText(
            url, m_request.memoryTarget ? *m_request.memoryTarget : unused, callbacks);
        if (!result.ok())
            return {downloadFailure(result)};
        step(kDownloadedText);
        return {};
    }

    if (m_request.packed) {
        PackedFetchRequest request;
        request.url = url;
        request.packageFile = m_downloadFile;
        request.unpackedFile = m_resultFile;
        request.maxUnpackedBytes = m_request.maxUnpackedBytes;
        request.expectedDigest = m_request.digest;
        request.download = std::move(callbacks);
        request.onUnpacking = [this] {
            step(kDownloadedText);
            showUnpacking();
        };
        PackedFetchResult fetched = fetchPackedFile(request);
        switch (fetched.failure) {
        case PackedFetchFailure::None:
            return {std::nullopt, digestsEqual(fetched.digest, m_request.digest),
                    std::move(fetched.file)};
        case PackedFetchFailure::Download:
            return {downloadFailure(fetched.download)};
        case PackedFetchFailure::Unpack:
            return {FlowFailure{std::string(kListItem) + kUnpackFailedText, kUnpackFailedText}};
        // Leaves the switch to be reported as a mismatch, not a failure, so that `run` may try
        // again.
        case PackedFetchFailure::Digest:
            break;
        }
        return {std::nullopt, false};
    }

    FileHandle received;
    const DownloadResult result = downloadToFile(url, m_downloadFile, callbacks, &received);
    if (!result.ok())
        return {downloadFailure(result)};
    step(kDownloadedText);
    return {std::nullopt, digestsEqual(result.digest, m_request.digest), std::move(received)};
}

// A received file is checked in the temporary folder and only then put in the game folder,
// from the file still open, so a wrong or partial download never replaces a good one.
std::optional<FlowFailure> Transfer::placeInGameFolder(const FileHandle& file) {
    // Installs from the open handle and passes the digest along. The temporary name is removed
    // whatever the outcome, and the run hears of a changed file only when the install succeeded.
    std::string error;
    const std::string target = m_session.gamePath(m_request.path, m_request.name);
    const InstallOutcome outcome = installOpenFile(file.fd(), m_request.digest, target, {}, &error);
    std::remove(m_downloadFile.c_str());
    if (outcome == InstallOutcome::Installed) {
        m_run.gameFileChanged(target);
        return std::nullopt;
    }
    return FlowFailure{std::string(kListItem) + kCannotPlaceText, kCannotPlaceText, error};
}

} // namespace

std::string downloadResultFile(const PatchSession& session, const std::string& name) {
    return session.tempPath(name, ".tmp");
}

std::string packedDownloadFile(const PatchSession& session, const DownloadRequest& request) {
    // `resumablePath` also gets the entry's folder, which the short-lived name leaves out.
    if (!isResumable(session, request))
        return session.tempPath(request.name, ".tmp.bz2");
    // Tagged with what the entry promises, so a part of another version is never continued.
    return session.resumablePath(request.name, request.path,
                                 request.digest + "-" + std::to_string(request.size));
}

// The limit is 8388608 bytes: a packed file listed with 8388607 is not resumable, nor is one of
// unknown size (0).
bool isResumable(const PatchSession& session, const DownloadRequest& request) {
    return request.packed && request.size >= kResumableBytes && !session.tempPrefix.empty();
}

std::string downloadAddress(const std::string& host, const DownloadRequest& request) {
    // `serverName` alone decides for both parts: when it is set, an empty `serverPath` is used as
    // it is and does not fall back to `path`.
    const std::string& name = request.serverName.empty() ? request.name : request.serverName;
    const std::string& path = request.serverName.empty() ? request.path : request.serverPath;
    return patchTreeAddress(host, path, name, request.packed ? kPackedEnding : "");
}

std::string downloadAddress(const PatchSession& session, const DownloadRequest& request) {
    return downloadAddress(session.host, request);
}

void showDownloadProgress(ProgressView& view, const std::string& name, std::uint64_t received,
                          std::uint64_t size) {
    // 64-bit arithmetic: the product overflows 32 bits for files above 42,949,672 bytes.
    const unsigned long long whole = size > 0 ? size : 1;
    // 5,000,000 of 20,000,000 bytes gives 25. With more received than listed, say 1500 of 1000,
    // the text says 150 while the bar stops at 100; a size of 0 is divided as 1.
    const unsigned long long percent = received * 100 / whole;
    char line[600];
    std::snprintf(line, sizeof line, kDownloadProgressFormat, name.c_str(),
                  static_cast<unsigned long long>(received), whole, percent);
    view.setLineWithName(ProgressView::Line::Detail, line, name);
    view.setBar(ProgressView::Bar::Detail, static_cast<int>(percent > 100 ? 100 : percent));
}

std::optional<DownloadAhead::Fetched>
takeFetchedAhead(EntryServices& run, const AheadRequest& request, const std::string& file,
                 const std::function<void(const char*)>& step,
                 const std::function<void(std::uint64_t)>& showProgress) {
    std::optional<DownloadAhead::Fetched> fetched = run.takeFetchedAhead(request);
    if (!fetched)
        return std::nullopt;
    // A large file fetched ahead is already in its resumable place. Only the name moves: what
    // is installed is the file held open.
    if (fetched->file != file && std::rename(fetched->file.c_str(), file.c_str()) != 0) {
        // Without its expected name the file is of no use to the caller, so it is deleted and the
        // caller downloads in line. No step has been shown yet, so none appears twice.
        std::remove(fetched->file.c_str());
        return std::nullopt;
    }
    fetched->file = file;
    for (DownloadStep which :
         {DownloadStep::Connecting, DownloadStep::OpeningFile, DownloadStep::Receiving})
        step(downloadStepText(which));
    showProgress(fetched->packedBytes);
    step(kDownloadedText);
    return fetched;
}

std::optional<FlowFailure> DownloadUpdateFile(PatchSession& session, const DownloadRequest& request,
                                              EntryServices& run) {
    return Transfer(session, run, request).run();
}

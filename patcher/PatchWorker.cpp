#include "patcher/PatchWorker.h"

#include "common/AcceptedEditions.h"
#include "common/DigestFile.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/StandingConnections.h"
#include "common/UpdateSignature.h"
#include "patcher/PatchRun.h"
#include "patcher/PatcherTexts.h"
#include "patcher/UpdateActions.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "patcher/list/ListEntryCheck.h"
#include "patcher/list/UpdateListReader.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <sys/stat.h>
#include <utility>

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
    request.listDigest = true;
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

std::optional<FlowFailure> runUpdate(PatchSession& session, PatchRun& run) {
    session.view.setLine(ProgressView::Line::Status, kCheckingStatus);
    LogInfo("%s", kCheckingLogLine);

    const std::string localDigest = localListDigest(session.gamePath("", kUpdateListName));
    run.digestKeptListFiles();

    std::string published;
    if (std::optional<FlowFailure> failure = fetchPublishedDigest(session, published))
        return failure;
    published = readSingleDigest(published, DigestFileReader::Patcher);

    if (digestsEqual(localDigest, published)) {
        LogInfo("%s", kListIntactLogLine);
        closeStandingConnections(); // opened for a new list's downloads: not needed
    } else {
        run.prepareDownloads();
        std::remove(session.gamePath("", kUpdateListName).c_str());
        if (std::optional<FlowFailure> failure = fetchList(session, published))
            return failure;
    }

    const ListFile list = openListFile(session.gamePath("", kUpdateListName));
    if (!list)
        return FlowFailure{kListUnreadableLogLine, kListUnreadableMessage};
    UpdateListReader reader(list.get());
    const int total = reader.countLinesOfBoundedList();
    if (total < 0)
        return FlowFailure{kListTooLargeLogLine, kListUnreadableMessage};

    // A list from an older server is not UTF-8: it is GBK, like everything that server wrote.
    reader.readAsGbk(!reader.isUtf8());
    run.plan(list.get(), !reader.isUtf8());
    for (int index = 0;;) {
        ListEntry entry;
        const UpdateListReader::Step step = reader.next(entry);
        if (step == UpdateListReader::Step::End)
            break;
        if (step == UpdateListReader::Step::Entry) {
            run.reach(index++);
            if (std::optional<FlowFailure> refused = refusal(entry))
                return refused;
            char status[600];
            std::snprintf(status, sizeof status, kUpdatingFileFormat, entry.name.c_str());
            session.view.setLineWithName(ProgressView::Line::Status, status, entry.name);
            LogInfo(kUpdatingFileFormat, htmlEscape(entry.name).c_str());
            if (std::optional<FlowFailure> failure = applyListEntry(session, entry, run))
                return failure;
        }
        session.view.setBar(ProgressView::Bar::Overall,
                            total > 0 ? reader.consumed() * 100 / total : 100);
    }
    LogInfo("%s", kUpdateDoneLogLine);
    return std::nullopt;
}

// Whatever the run throws becomes its failure: nothing leaves the worker's thread.
template <typename Step> std::optional<FlowFailure> guarded(Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        return FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, e.what()};
    } catch (...) {
        return FlowFailure{kUnexpectedLogLine, kUnexpectedMessage, "an unknown exception"};
    }
}

// The run's helpers stop when it ends, after its failure is shown: the player sees it the
// moment it happens, not once they have stopped.
int runAndReport(PatchSession& session, PatchRun& run) {
    int code = patchExitDone;
    if (const std::optional<FlowFailure> failure =
            guarded([&]() -> std::optional<FlowFailure> { return runUpdate(session, run); })) {
        reportFailure(session.view, *failure);
        code = patchExitFailed;
    }
    run.saveRecord(code == patchExitDone);
    return code;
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
    int code = patchExitFailed;
    const std::optional<FlowFailure> failure = guarded([&]() -> std::optional<FlowFailure> {
        PatchRun run(session);
        code = runAndReport(session, run);
        return std::nullopt;
    }); // the run's helpers stop here, before their files are removed
    if (failure)
        reportFailure(session.view, *failure); // the run's helpers could not even be made
    // A run that did not finish keeps its partial large downloads for the next one.
    session.removeTemporaryFiles(code != patchExitDone);
    return code;
}

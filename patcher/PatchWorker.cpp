#include "patcher/PatchWorker.h"

#include "common/AcceptedEditions.h"
#include "common/DigestFile.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/UpdateSignature.h"
#include "patcher/DigestPrefetcher.h"
#include "patcher/DownloadAhead.h"
#include "patcher/DownloadUpdateFile.h"
#include "patcher/ListEntryCheck.h"
#include "patcher/UpdateActions.h"
#include "patcher/UpdateListReader.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace {

int failWith(PatchSession& session, const char* logText, const char* boxText) {
    reportFailure(session.view, FlowFailure{logText, boxText, {}});
    return patchExitFailed;
}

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

bool fetchPublishedDigest(PatchSession& session, std::string& digest) {
    DownloadRequest request;
    request.name = "update_md5.dat";
    request.toMemory = true;
    request.memoryTarget = &digest;
    request.maxBytes = kMaxDigestFileBytes;
    if (!DownloadUpdateFile(session, request))
        return false;
    if (!session.updateKey.present())
        return true;
    AcceptedEditions editions(session.gameFolder);
    return acceptSignedDigest(session.updateKey, downloadAddress(session, request), digest,
                              listExpectation(session, editions), editions);
}

bool fetchList(PatchSession& session, const std::string& digest) {
    DownloadRequest request;
    request.name = "Update.TXT";
    request.digest = digest;
    request.maxBytes = kMaxUpdateListBytes;
    return DownloadUpdateFile(session, request);
}

bool refuseIfBad(PatchSession& session, const ListEntry& entry) {
    const ListEntryProblem problem = checkListEntry(entry);
    switch (problem.kind) {
    case ListEntryProblem::Kind::None:
        return false;
    case ListEntryProblem::Kind::Unsafe:
        LogError("更新列表中的文件位置超出了游戏目录：%s", htmlEscape(problem.detail).c_str());
        showErrorBox(session.view, "更新列表中的文件位置超出了游戏目录，程序退出。");
        return true;
    case ListEntryProblem::Kind::Invalid:
        LogError("更新列表中的条目无效：%s %s", htmlEscape(entry.action).c_str(),
                 htmlEscape(problem.detail).c_str());
        showErrorBox(session.view, "更新列表中的条目无效，程序退出。");
        return true;
    }
    return true;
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
    for (UpdateListReader::Step step; (step = scan.next(entry)) != UpdateListReader::Step::End;) {
        if (step != UpdateListReader::Step::Entry)
            continue;
        const int entryIndex = index++;
        if (checkListEntry(entry).kind != ListEntryProblem::Kind::None)
            break; // the update stops there
        const std::string target = session.gamePath(entry.path, entry.name);
        const std::size_t slash = target.rfind('/');
        targets[target.substr(0, slash)].insert(target.substr(slash + 1));
        if (entry.action != "append")
            prefetcher.enqueue(session.gamePath(entry.path, entry.name));
        if (!probablyDownloads(session, entry))
            continue;
        const DownloadRequest request = packedRequestFor(entry);
        const std::string part =
            isResumable(session, request) ? packedDownloadFile(session, request) : std::string();
        if (!part.empty() && !parts.insert(part).second)
            continue;
        ahead.enqueue(entryIndex, downloadAddress(session, request), part,
                      static_cast<std::uint64_t>(std::max(entry.size, 0)));
    }
    // An install cut off (a crash, SIGTERM) leaves its hidden new file beside the game file;
    // nothing else would ever remove it.
    for (const auto& [folder, names] : targets)
        removeStaleTemporariesIn(folder, names);
    std::clearerr(list);
    std::rewind(list);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

int runUpdate(PatchSession& session) {
    session.view.setLine(ProgressView::Line::Status, "检查更新中……");
    LogInfo("计算更新文件。");

    const std::string localDigest = localListDigest(session.gamePath("", "Update.txt"));

    std::string published;
    if (!fetchPublishedDigest(session, published))
        return failWith(session, "更新检查失败！", "更新检查失败！");
    published = readSingleDigest(published, DigestFileReader::Patcher);

    if (digestsEqual(localDigest, published)) {
        LogInfo("经检查更新列表完好。");
    } else {
        std::remove(session.gamePath("", "Update.txt").c_str());
        if (!fetchList(session, published))
            return failWith(session, "更新列表获取失败！", "更新列表获取失败！");
    }

    std::unique_ptr<std::FILE, FileCloser> list(
        std::fopen(session.gamePath("", "Update.TXT").c_str(), "r"));
    if (!list)
        return failWith(session, "<li>无法打开更新列表。", "无法打开更新列表。");
    // A list kept from an earlier run is bounded like a downloaded one.
    struct stat listInfo {};
    UpdateListReader reader(list.get());
    const int total = ::fstat(::fileno(list.get()), &listInfo) == 0 &&
                              static_cast<std::uint64_t>(listInfo.st_size) <= kMaxUpdateListBytes
                          ? reader.countLines()
                          : -1;
    if (total < 0)
        return failWith(session, "<li>更新列表过大或含有过长的行。", "无法打开更新列表。");

    DigestPrefetcher prefetcher;
    DownloadAhead ahead(session);
    // A list from an older server is not UTF-8: it is GBK, like everything that server wrote.
    reader.readAsGbk(!reader.isUtf8());
    queueAhead(list.get(), !reader.isUtf8(), session, prefetcher, ahead);
    session.prefetcher = &prefetcher;
    session.ahead = &ahead;
    struct Detach {
        PatchSession& session;
        ~Detach() {
            session.prefetcher = nullptr;
            session.ahead = nullptr;
            session.entryIndex = -1;
        }
    } detach{session};
    for (int index = 0;;) {
        ListEntry entry;
        const UpdateListReader::Step step = reader.next(entry);
        if (step == UpdateListReader::Step::End)
            break;
        if (step == UpdateListReader::Step::Entry) {
            session.entryIndex = index++;
            ahead.reach(session.entryIndex);
            if (refuseIfBad(session, entry))
                return patchExitFailed;
            char status[600];
            std::snprintf(status, sizeof status, "正在更新文件%s……", entry.name.c_str());
            session.view.setLineWithName(ProgressView::Line::Status, status, entry.name);
            LogInfo("正在更新文件%s……", htmlEscape(entry.name).c_str());
            if (!applyListEntry(session, entry))
                return patchExitFailed;
        }
        session.view.setBar(ProgressView::Bar::Overall,
                            total > 0 ? reader.consumed() * 100 / total : 100);
    }
    LogInfo("更新完毕，准备启动游戏。");
    return patchExitDone;
}

} // namespace

int PatchWorker(PatchSession& session) {
    if (session.tempPrefix.empty() && session.tempFolder.empty())
        session.usePrivateTemporaryFolder();
    else if (session.tempPrefix.empty())
        session.useTemporaryFolder(session.tempFolder);
    if (session.tempFolder.empty())
        return failWith(session, "无法创建临时文件目录。", "无法创建临时文件目录，程序退出。");
    session.removeTemporaryFiles(true); // what an earlier run that was cut off left
    const int code = runUpdate(session);
    // A run that did not finish keeps its partial large downloads for the next one.
    session.removeTemporaryFiles(code != patchExitDone);
    return code;
}

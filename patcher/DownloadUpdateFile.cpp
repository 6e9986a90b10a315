/*
 * Fetches one requested file from the patch server and retries while its MD5 differs from the
 * list's. A Transfer carries one request: run() loops over attempts, taking a copy fetched ahead
 * for the first if there is one, and each attempt downloads, then unpacks a packed file. Only a
 * wrong digest leads to another round; a failed download, unpacking or move ends the run with its
 * message already shown. The functions at the end derive temporary names and the address from the
 * request alone, so each attempt works on the same paths.
 */
#include "patcher/DownloadUpdateFile.h"

#include "common/Download.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/UnpackFirstEntry.h"
#include "patcher/DownloadAhead.h"
#include "platform/AtomicFile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Repeats allowed after the first try. The counter is raised before it is compared, so the fourth
// wrong digest gives 4 > 3 and ends the run: four attempts in all.
constexpr int kMaxMismatches = 3;

// Holds the request by reference, so the request must outlive it.
class Transfer {
public:
    // For a packed request the archive and its unpacked result have different names, because
    // unpacking reads one while writing the other. For an unpacked request both members name the
    // same file.
    Transfer(PatchSession& session, const DownloadRequest& request)
        : m_session(session), m_request(request), m_showProgress(request.size > 0),
          m_resumable(isResumable(session, request)),
          m_downloadFile(request.packed ? packedDownloadFile(session, request)
                                        : downloadResultFile(session, request.name)),
          m_resultFile(downloadResultFile(session, request.name)) {}

    // True means the text was received, a packed file's checked result waits in the temporary
    // folder for the caller, or an unpacked file is already in the game folder.
    bool run() {
        for (int mismatches = 0;;) {
            std::string digest;
            // Asked only before the first mismatch. A copy fetched ahead that proves wrong counts
            // as one mismatch, and the rounds after it download afresh.
            const bool tookAhead = mismatches == 0 && takeFetchedAhead(digest);
            if (!tookAhead && !attempt(digest))
                return false;
            // Text kept in memory has no digest computed for it, so it must leave before the
            // comparison.
            if (m_request.toMemory)
                return true;
            if (digestsEqual(digest, m_request.digest))
                return m_request.packed || placeInGameFolder();
            LogWarning("<li>下载的文件不正确，第%d次重新下载。", mismatches);
            ++mismatches;
            m_session.view.setBar(ProgressView::Bar::Detail, 100);
            if (mismatches > kMaxMismatches) {
                // After earlier mismatches the wrong file stays, since the next attempt uses the
                // same path; after the last one nothing would replace it.
                std::remove(m_resultFile.c_str());
                LogError("下载文件失败。");
                showErrorBox(m_session.view, "无法下载更新文件，重试3次失败。");
                return false;
            }
        }
    }

private:
    void setDownloadLine(const char* text) {
        if (m_showProgress)
            m_session.view.setLine(ProgressView::Line::Detail, text);
    }

    void step(const char* logText, const char* lineText) {
        // The text goes in as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        LogInfo("%s", logText);
        setDownloadLine(lineText);
    }

    void showProgress(std::uint64_t received) {
        // Besides hiding the display, this keeps an unknown size of 0 from reaching the division
        // below.
        if (!m_showProgress)
            return;
        // 64-bit arithmetic: the product overflows 32 bits for files above 42,949,672 bytes.
        const unsigned long long size = static_cast<unsigned long long>(m_request.size);
        const unsigned long long percent = received * 100 / size;
        char line[600];
        std::snprintf(line, sizeof line, "正在下载文件%s： %llu / %llu, %llu%%",
                      m_request.name.c_str(), static_cast<unsigned long long>(received), size,
                      percent);
        m_session.view.setLineWithName(ProgressView::Line::Detail, line, m_request.name);
        // More bytes than the list promised may arrive: 300 of 200 gives 150, which the line shows
        // as it is while the bar stops at 100.
        m_session.view.setBar(ProgressView::Bar::Detail,
                              static_cast<int>(percent > 100 ? 100 : percent));
    }

    void fail(const char* logText, const char* boxText) {
        LogError("%s", logText);
        showErrorBox(m_session.view, boxText);
    }

    bool takeFetchedAhead(std::string& digest);
    void showStep(DownloadStep which);
    void showUnpacking();
    bool attempt(std::string& digest);
    bool reportFailure(const DownloadResult& result);
    bool unpack(std::string& digest);
    bool placeInGameFolder();

    PatchSession& m_session;
    const DownloadRequest& m_request;
    const bool m_showProgress;
    const bool m_resumable;
    const std::string m_downloadFile;
    const std::string m_resultFile;
};

// A download made ahead for this entry stands for the first attempt, showing the steps a
// download of its own would have shown; its digest is checked like any other.
bool Transfer::takeFetchedAhead(std::string& digest) {
    if (!m_request.packed || !m_session.ahead)
        return false;
    std::optional<DownloadAhead::Fetched> fetched =
        m_session.ahead->take(m_session.entryIndex, downloadAddress(m_session, m_request));
    if (!fetched)
        return false;
    // Once taken, the file belongs to this transfer: it is either moved to the result path or
    // deleted. A failed move is not reported, because run() then falls back to an ordinary
    // download.
    if (!moveFileOver(fetched->file, m_resultFile)) {
        std::remove(fetched->file.c_str());
        return false;
    }
    for (DownloadStep which :
         {DownloadStep::Connecting, DownloadStep::OpeningFile, DownloadStep::Receiving})
        showStep(which);
    showProgress(fetched->packedBytes);
    step("<li>下载完毕，正在更新文件……", "下载完毕，正在更新文件……");
    showUnpacking();
    digest = fetched->digest;
    return true;
}

void Transfer::showStep(DownloadStep which) {
    switch (which) {
    case DownloadStep::Connecting:
        step("<li>服务器连接中……", "服务器连接中……");
        break;
    case DownloadStep::OpeningFile:
        step("<li>正在打开待写入文件……", "正在打开待写入文件……");
        break;
    case DownloadStep::Receiving:
        step("<li>正在下载文件……", "正在下载文件……");
        break;
    }
}

void Transfer::showUnpacking() {
    LogInfo("解压缩更新文件中……");
    m_session.view.setLine(ProgressView::Line::Detail, "解压缩更新文件中");
}

bool Transfer::attempt(std::string& digest) {
    DownloadCallbacks callbacks;
    callbacks.onStep = [this](DownloadStep which) { showStep(which); };
    callbacks.onProgress = [this](std::uint64_t received) { showProgress(received); };
    callbacks.maxBytes = m_request.maxBytes;
    callbacks.resume = m_resumable;

    const std::string url = downloadAddress(m_session, m_request);
    DownloadResult result;
    if (m_request.toMemory) {
        std::string* target = m_request.memoryTarget;
        result = downloadToSink(
            url,
            [target](const char* data, std::size_t size) {
                // The body is text: a zero byte ends what this piece contributes.
                if (target)
                    target->append(data, strnlen(data, size));
                return true;
            },
            callbacks);
    } else {
        result = downloadToFile(url, m_downloadFile, callbacks);
    }
    if (!result.ok())
        return reportFailure(result);

    step("<li>下载完毕，正在更新文件……", "下载完毕，正在更新文件……");
    if (m_request.toMemory)
        return true;
    if (m_request.packed)
        return unpack(digest);
    digest = result.digest;
    return true;
}

// Always false: the failure has been logged and shown. The pipeline has removed what it
// wrote.
bool Transfer::reportFailure(const DownloadResult& result) {
    switch (result.failure) {
    case DownloadFailure::NoConnection:
        fail("<li>无法连接到服务器。", "无法连接到服务器。");
        break;
    case DownloadFailure::HttpStatus:
        LogError("<li>目标服务器报400以上错误：%ld！", result.status);
        showErrorBox(m_session.view, "服务器上无法找到目标文件");
        break;
    case DownloadFailure::FileOpen:
        fail("<li>无法打开待写入文件。", "无法打开待写入文件。");
        break;
    case DownloadFailure::DiskWrite:
        fail("<li>无法写入待写入文件。", "无法写入待写入文件，请检查磁盘空间。");
        break;
    case DownloadFailure::TooLarge:
        LogError("<li>下载的文件过大（超过%llu字节）。",
                 static_cast<unsigned long long>(m_request.maxBytes));
        showErrorBox(m_session.view, "下载的文件过大。");
        break;
    case DownloadFailure::None:
    case DownloadFailure::NetworkError:
    case DownloadFailure::Cancelled:
        LogError("<li>网络错误：%d", result.errorCode);
        showErrorBox(m_session.view, "网络错误。");
        break;
    }
    return false;
}

bool Transfer::unpack(std::string& digest) {
    showUnpacking();
    const UnpackResult unpacked =
        unpackFirstEntry(m_downloadFile, m_resultFile, m_request.maxUnpackedBytes);
    // The archive goes whether or not it unpacked. A resumable one has a name that stays the same
    // between runs, so a damaged one left here could be taken up again.
    std::remove(m_downloadFile.c_str());
    if (!unpacked.ok) {
        fail("<li>解压缩更新文件失败。", "解压缩更新文件失败。");
        return false;
    }
    digest = unpacked.digest;
    return true;
}

// An unpacked file is checked in the temporary folder and only then put in the game
// folder, so a wrong or partial download never replaces a good one.
bool Transfer::placeInGameFolder() {
    std::string error;
    if (moveFileOver(m_downloadFile, m_session.gamePath(m_request.path, m_request.name), &error)) {
        // Told only after the move has succeeded, when the folder really differs.
        m_session.gameFolderChanged();
        return true;
    }
    std::remove(m_downloadFile.c_str());
    LogError("<li>无法打开待写入文件。");
    // The log is HTML, so characters such as "<" in the error text must be escaped.
    LogError("%s", htmlEscape(error).c_str());
    showErrorBox(m_session.view, "无法打开待写入文件。");
    return false;
}

// Every byte of a name or path outside the URL's unreserved characters and "/" is sent as
// %XX, so a name in any encoding reaches the server as the list wrote it.
std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xD6 would be negative and its shift would index
        // before the table. As unsigned it gives 13 and 6, hence "%D6".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~' || c == '/';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

std::string downloadResultFile(const PatchSession& session, const std::string& name) {
    return session.tempPath(name, ".tmp");
}

std::string packedDownloadFile(const PatchSession& session, const DownloadRequest& request) {
    if (!isResumable(session, request))
        return session.tempPath(request.name, ".tmp.bz2");
    // Tagged with what the entry promises, so a part of another version is never continued,
    // and with its folder, so the same file listed in two folders has two parts and no two
    // downloads ever write one.
    std::string digest = request.digest;
    // The list may write the digest in either case; without folding, one version could get two
    // part names and lose its progress.
    for (char& c : digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string folderTag = GetMD5(request.path.data(), request.path.size()).substr(0, 8);
    return session.tempPath(request.name, "." + digest + "-" + std::to_string(request.size) + "-" +
                                              folderTag + kResumableEnding);
}

bool isResumable(const PatchSession& session, const DownloadRequest& request) {
    // An unknown size of 0 never qualifies; 8,388,608 bytes is the smallest that does.
    return request.packed && request.size >= kResumableBytes && !session.tempPrefix.empty();
}

std::string downloadAddress(const PatchSession& session, const DownloadRequest& request) {
    const std::string& name = request.serverName.empty() ? request.name : request.serverName;
    // Chosen by serverName, not by serverPath: once a server name is set, an empty serverPath
    // means no folder and does not fall back to path.
    const std::string& path = request.serverName.empty() ? request.path : request.serverPath;
    // Path "data" and name "a b.dat", packed, end as "/gm50/data/a%20b.dat.bz2".
    return "http://" + session.host + "/gm50/" + percentEncode(path) + "/" + percentEncode(name) +
           (request.packed ? ".bz2" : "");
}

bool DownloadUpdateFile(PatchSession& session, const DownloadRequest& request) {
    return Transfer(session, request).run();
}

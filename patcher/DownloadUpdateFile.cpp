#include "patcher/DownloadUpdateFile.h"

#include "common/HtmlLog.h"
#include "common/HttpGet.h"
#include "common/Md5.h"
#include "common/ZipReader.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The unpacked data goes to disk in pieces of this size; the fixed buffer keeps memory flat
// whatever the file size.
constexpr std::size_t unpackBufferSize = 64 * 1024;
constexpr std::size_t writeBufferSize = 64 * 1024;
constexpr int maxMismatches = 3;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openForWriting(const std::string& path) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (file)
        std::setvbuf(file.get(), nullptr, _IOFBF, writeBufferSize);
    return file;
}

// Closes the file and tells whether everything written reached it.
bool closeChecked(FilePtr& file) {
    bool ok = !std::ferror(file.get());
    ok = std::fclose(file.release()) == 0 && ok;
    return ok;
}

class Transfer {
public:
    Transfer(PatchSession& session, const DownloadRequest& request)
        : m_session(session), m_request(request), m_showProgress(request.size > 0),
          m_packed(request.packed),
          m_downloadFile(request.packed ? session.tempPath(request.name, ".tmp.bz2")
                                        : session.gamePath(request.path, request.name)),
          m_resultFile(request.packed ? DownloadResultFile(session, request.name)
                                      : m_downloadFile) {}

    bool run() {
        for (int mismatches = 0;;) {
            std::string digest;
            if (!attempt(digest))
                return false;
            if (m_request.toMemory || digestsEqual(digest, m_request.digest))
                return true;
            LogWarning("<li>下载的文件不正确，第%d次重新下载。", mismatches);
            ++mismatches;
            m_session.display.setDownloadBar(100);
            if (mismatches > maxMismatches) {
                LogError("下载文件失败。");
                m_session.display.showErrorBox("无法下载更新文件，重试3次失败。");
                return false;
            }
        }
    }

private:
    void setDownloadLine(const char* text) {
        if (m_showProgress)
            m_session.display.setDownloadLine(text);
    }

    void showProgress() {
        if (!m_showProgress)
            return;
        // 64-bit arithmetic: the product overflows 32 bits for files above 42,949,672 bytes.
        const unsigned long long size = static_cast<unsigned long long>(m_request.size);
        const unsigned long long percent = m_received * 100 / size;
        char line[600];
        std::snprintf(line, sizeof line, "正在下载文件%s： %llu / %llu, %llu%%",
                      m_request.name.c_str(), m_received, size, percent);
        m_session.display.setDownloadLine(line);
        m_session.display.setDownloadBar(static_cast<int>(percent > 100 ? 100 : percent));
    }

    void fail(const char* logText, const char* boxText) {
        LogError("%s", logText);
        m_session.display.showErrorBox(boxText);
    }

    void discardDownload() {
        m_file.reset();
        std::remove(m_downloadFile.c_str());
    }

    bool onStatus(long status) {
        if (status >= 400) {
            m_failedStatus = status;
            return false;
        }
        return startBody();
    }

    bool startBody() {
        m_bodyStarted = true;
        if (!m_request.toMemory) {
            LogInfo("<li>正在打开待写入文件……");
            setDownloadLine("正在打开待写入文件……");
            m_file = openForWriting(m_downloadFile);
            if (!m_file) {
                m_openFailed = true;
                return false;
            }
        }
        LogInfo("<li>正在下载文件……");
        setDownloadLine("正在下载文件……");
        showProgress();
        return true;
    }

    bool onData(const char* data, std::size_t size) {
        if (m_request.toMemory) {
            // The body is text: a zero byte ends what this piece contributes.
            if (m_request.memoryTarget)
                m_request.memoryTarget->append(data, strnlen(data, size));
        } else {
            if (std::fwrite(data, 1, size, m_file.get()) != size) {
                m_writeFailed = true;
                return false;
            }
            if (!m_packed)
                m_digest.update(data, size);
        }
        m_received += size;
        showProgress();
        return true;
    }

    bool attempt(std::string& digest);
    bool unpack(std::string& digest);

    PatchSession& m_session;
    const DownloadRequest& m_request;
    const bool m_showProgress;
    const bool m_packed;
    const std::string m_downloadFile;
    const std::string m_resultFile;

    FilePtr m_file;
    Md5 m_digest;
    unsigned long long m_received = 0;
    long m_failedStatus = 0;
    bool m_bodyStarted = false;
    bool m_openFailed = false;
    bool m_writeFailed = false;
};

bool Transfer::attempt(std::string& digest) {
    m_file.reset();
    m_digest = Md5();
    m_received = 0;
    m_failedStatus = 0;
    m_bodyStarted = m_openFailed = m_writeFailed = false;

    LogInfo("<li>服务器连接中……");
    setDownloadLine("服务器连接中……");

    HttpGetHandlers handlers;
    handlers.onStatus = [this](long status) { return onStatus(status); };
    handlers.onData = [this](const char* data, std::size_t size) { return onData(data, size); };
    const HttpGetOutcome outcome = httpGet(DownloadAddress(m_session, m_request), handlers);

    using Kind = HttpGetOutcome::Kind;
    if (outcome.kind == Kind::NoResponse) {
        fail("<li>无法连接到服务器。", "无法连接到服务器。");
        return false;
    }
    if (m_failedStatus != 0) {
        LogError("<li>目标服务器报400以上错误：%ld！", m_failedStatus);
        m_session.display.showErrorBox("服务器上无法找到目标文件");
        return false;
    }
    if (m_openFailed) {
        fail("<li>无法打开待写入文件。", "无法打开待写入文件。");
        discardDownload();
        return false;
    }
    if (m_writeFailed) {
        fail("<li>无法写入待写入文件。", "无法写入待写入文件，请检查磁盘空间。");
        discardDownload();
        return false;
    }
    if (outcome.kind != Kind::Completed) {
        LogError("<li>网络错误：%d", outcome.errorCode);
        m_session.display.showErrorBox("网络错误。");
        if (!m_request.toMemory)
            discardDownload();
        return false;
    }
    // A response without a status line of its own still counts: its body is what arrived.
    if (!m_bodyStarted && !startBody()) {
        fail("<li>无法打开待写入文件。", "无法打开待写入文件。");
        discardDownload();
        return false;
    }

    LogInfo("<li>下载完毕，正在更新文件……");
    setDownloadLine("下载完毕，正在更新文件……");
    if (m_request.toMemory)
        return true;

    if (!closeChecked(m_file)) {
        fail("<li>无法写入待写入文件。", "无法写入待写入文件，请检查磁盘空间。");
        std::remove(m_downloadFile.c_str());
        return false;
    }
    if (m_packed)
        return unpack(digest);
    digest = digestToHex(m_digest.finish());
    return true;
}

bool Transfer::unpack(std::string& digest) {
    LogInfo("解压缩更新文件中……");
    m_session.display.setDownloadLine("解压缩更新文件中");
    Md5 md5;
    try {
        ZipReader zip(m_downloadFile);
        zip.GoToFirstEntry();
        FilePtr out = openForWriting(m_resultFile);
        if (!out)
            throw CFileException(m_resultFile, errno, "cannot create " + m_resultFile);
        zip.OpenCurrentEntry();
        std::vector<char> buffer(unpackBufferSize);
        std::size_t count = 0;
        do {
            count = zip.ReadCurrentEntry(buffer.data(), buffer.size());
            if (std::fwrite(buffer.data(), 1, count, out.get()) != count)
                throw CFileException(m_resultFile, errno, "cannot write " + m_resultFile);
            md5.update(buffer.data(), count);
        } while (count == buffer.size());
        zip.Close();
        if (!closeChecked(out))
            throw CFileException(m_resultFile, errno, "cannot write " + m_resultFile);
    } catch (const CException&) {
        fail("<li>解压缩更新文件失败。", "解压缩更新文件失败。");
        std::remove(m_downloadFile.c_str());
        return false;
    }
    std::remove(m_downloadFile.c_str());
    digest = digestToHex(md5.finish());
    return true;
}

} // namespace

std::string DownloadResultFile(const PatchSession& session, const std::string& name) {
    return session.tempPath(name, ".tmp");
}

std::string DownloadAddress(const PatchSession& session, const DownloadRequest& request) {
    return "http://" + session.host + "/gm50/" + request.path + "/" + request.name +
           (request.packed ? ".bz2" : "");
}

bool DownloadUpdateFile(PatchSession& session, const DownloadRequest& request) {
    return Transfer(session, request).run();
}

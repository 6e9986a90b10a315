/*
 * Fetches a URL over HTTP into a file, a receiver or a text, with an MD5 digest taken on the way.
 * The download functions end in a Transfer, whose run() calls httpGet() and gets the answer back
 * through onStatus() and onData(); returning false from either stops the request. The first
 * failure recorded in m_result stands, and run() settles the file at the end: finished, kept for a
 * later resume, or removed. A kept file the server cannot continue is deleted and fetched anew by
 * a second Transfer.
 */
#include "common/Download.h"

#include "common/HttpGet.h"
#include "common/Md5.h"
#include "platform/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kFirstFailingStatus = 400;
constexpr long kPartialContent = 206;
constexpr long kRangeNotSatisfiable = 416;
// Pieces arrive at most 1023 bytes long; writing them in larger runs keeps system calls rare.
constexpr std::size_t kWriteBufferSize = 64 * 1024;

// One request, with either a path or a sink set and the other null. run() is for one call, since
// digest, counters and buffer carry on from where they are. Path, sink and callbacks are borrowed
// and must outlive it.
class Transfer {
public:
    Transfer(const std::string* path, const std::function<bool(const char*, std::size_t)>* sink,
             const DownloadCallbacks& callbacks, bool startingOver = false,
             FileHandle* finished = nullptr)
        : m_path(path), m_sink(sink), m_callbacks(callbacks), m_startingOver(startingOver),
          m_finished(finished) {
        if (m_path)
            m_buffer.reserve(kWriteBufferSize);
    }

    DownloadResult run(const std::string& url) {
        if (!m_startingOver) // the caller has seen this step once for the whole download
            step(DownloadStep::Connecting);
        HttpGetHandlers handlers;
        handlers.onStatus = [this](long status) { return onStatus(status); };
        handlers.onData = [this](const char* data, std::size_t size) { return onData(data, size); };
        handlers.cancel = m_callbacks.cancel;
        if (m_path && m_callbacks.resume) {
            m_kept = keptBytes();
            handlers.rangeFrom = m_kept;
            handlers.contentRangeStart = &m_rangeStart;
        }
        const HttpGetOutcome outcome =
            httpGet(encodeUrlSpaces(url), handlers, m_callbacks.formData);
        if (m_startOver)
            return m_result;

        m_result.status = outcome.status;
        // A callback that refused has already recorded its own reason. The ok() checks keep that
        // reason, TooLarge for instance, from being replaced by what httpGet() reports about the
        // stop.
        if (m_result.ok() && outcome.kind == HttpGetOutcome::Kind::NoResponse)
            setFailure(DownloadFailure::NoConnection, outcome.errorCode, outcome.errorText);
        else if (m_result.ok() && outcome.kind == HttpGetOutcome::Kind::NetworkError)
            setFailure(DownloadFailure::NetworkError, outcome.errorCode, outcome.errorText);
        else if (m_result.ok() && outcome.kind == HttpGetOutcome::Kind::Stopped)
            // Cancelled while connecting or waiting for bytes, or a callback threw: the
            // transfer did not complete, whatever arrived.
            setFailure(DownloadFailure::Cancelled, 0,
                       cancelled() ? "cancelled" : "stopped by a failing progress callback");
        if (m_result.ok() && m_path && !finishFile())
            setFailure(DownloadFailure::DiskWrite, errno, "cannot write " + *m_path);
        // m_created is set once this transfer has opened the file, so a connection that fails
        // before that leaves an earlier partial file for the next try.
        if (!m_result.ok() && m_path && m_created && !keepPartialFile()) {
            m_file.close();
            ::unlink(m_path->c_str());
        }
        if (m_result.ok())
            m_result.digest = digestToHex(m_md5.finish());
        return m_result;
    }

    // The server could not continue the kept file: the caller removes it and asks again.
    bool mustStartOver() const { return m_startOver; }

private:
    void step(DownloadStep which) {
        if (m_callbacks.onStep)
            m_callbacks.onStep(which);
    }

    void progress() {
        // Counts from the start of the whole file: 1000 kept bytes and 24 new ones report 1024.
        if (m_callbacks.onProgress)
            m_callbacks.onProgress(m_result.resumedFrom + m_result.received);
    }

    bool cancelled() {
        if (m_callbacks.cancel && m_callbacks.cancel->load()) {
            setFailure(DownloadFailure::Cancelled, 0, "cancelled");
            return true;
        }
        return false;
    }

    void setFailure(DownloadFailure failure, int code, const std::string& detail) {
        m_result.failure = failure;
        m_result.errorCode = code;
        m_result.detail = detail;
    }

    bool onStatus(long status) {
        // A kept file of 5000 bytes fits only a partial answer that starts at 5000. One from 4096,
        // or one whose start is still -1, would leave the file wrong, and status 416 means the
        // range cannot be served. This stands before the check for failing statuses, which would
        // otherwise report 416 as an error.
        if (m_kept > 0 &&
            (status == kRangeNotSatisfiable ||
             (status == kPartialContent && m_rangeStart != static_cast<std::int64_t>(m_kept)))) {
            m_startOver = true;
            return false;
        }
        if (status >= kFirstFailingStatus) {
            setFailure(DownloadFailure::HttpStatus, 0,
                       "the server answered with status " + std::to_string(status));
            return false;
        }
        if (cancelled())
            return false;
        if (m_path) {
            step(DownloadStep::OpeningFile);
            // A server that ignores the range sends the whole body with status 200; createFile()
            // then replaces the kept file instead of appending to it.
            const bool continues = m_kept > 0 && status == kPartialContent;
            if (!(continues ? continueFile() : createFile())) {
                setFailure(DownloadFailure::FileOpen, errno,
                           "cannot create " + *m_path + ": " + errnoText(errno));
                return false;
            }
        }
        step(DownloadStep::Receiving);
        progress();
        return true;
    }

    bool onData(const char* data, std::size_t size) {
        if (cancelled())
            return false;
        // The limit covers the whole file, kept bytes included, and 0 means none. With a limit of
        // 1000 and 900 bytes there, 100 more pass and 101 are refused before any of them is
        // stored.
        if (m_callbacks.maxBytes > 0 &&
            m_result.resumedFrom + m_result.received + size > m_callbacks.maxBytes) {
            setFailure(DownloadFailure::TooLarge, 0,
                       "the body is longer than " + std::to_string(m_callbacks.maxBytes) +
                           " bytes");
            return false;
        }
        if (m_path) {
            m_buffer.insert(m_buffer.end(), data, data + size);
            if (m_buffer.size() >= kWriteBufferSize && !flush()) {
                setFailure(DownloadFailure::DiskWrite, errno,
                           "cannot write " + *m_path + ": " + errnoText(errno));
                return false;
            }
        } else if (!(*m_sink)(data, size)) {
            setFailure(DownloadFailure::Cancelled, 0, "stopped by the receiver");
            return false;
        }
        m_md5.update(data, size);
        m_result.received += size;
        progress();
        return true;
    }

    // The size of a partial file left by an earlier transfer; anything but a plain file
    // under the name is removed.
    std::uint64_t keptBytes() const {
        struct stat info {};
        if (::lstat(m_path->c_str(), &info) != 0)
            return 0;
        if (!S_ISREG(info.st_mode)) {
            ::unlink(m_path->c_str());
            return 0;
        }
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Opens the kept file for appending; its bytes go into the digest first.
    bool continueFile() {
        // The first descriptor reads from the start for the digest, while O_APPEND puts new bytes
        // at the end through the second.
        FileHandle kept(::open(m_path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        m_file = FileHandle(::open(m_path->c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!kept || !m_file)
            return false;
        std::vector<char> buffer(kWriteBufferSize);
        std::uint64_t total = 0;
        for (long got; (got = readSome(kept.fd(), buffer.data(), buffer.size())) != 0;) {
            if (got < 0)
                return false;
            m_md5.update(buffer.data(), static_cast<std::size_t>(got));
            total += static_cast<std::uint64_t>(got);
        }
        if (total != m_kept) { // changed under our hands: its bytes cannot be trusted
            // No system call failed here, so errno gets a value of its own for the message
            // onStatus() builds.
            errno = EIO;
            return false;
        }
        m_created = true;
        m_result.resumedFrom = m_kept;
        return true;
    }

    // A broken transfer of a resumable download keeps what arrived; other failures (the
    // disk, the server's refusal, a body too long) leave nothing worth continuing.
    bool keepPartialFile() {
        if (!m_callbacks.resume || (m_result.failure != DownloadFailure::NetworkError &&
                                    m_result.failure != DownloadFailure::Cancelled))
            return false;
        // Almost 64 KiB may still wait in the buffer; they are written so that the next resume
        // starts after them. If that fails, run() removes the file.
        return flush() && m_file.close();
    }

    bool createFile() {
        ::unlink(m_path->c_str());
        // O_EXCL fails if something took the name again after the unlink. The file is opened for
        // reading too, as a caller may receive it open, and 0600 leaves it to its owner.
        m_file = FileHandle(
            ::open(m_path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        m_created = m_file.isOpen();
        return m_created;
    }

    bool flush() {
        const bool written = writeAll(m_file.fd(), m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return written;
    }

    // A response that ended before its status was accepted still leaves an (empty) file, as
    // a response without headers delivers what arrived.
    bool finishFile() {
        if (!m_created && !createFile())
            return false;
        if (!flush())
            return false;
        // A write error may show only on closing, so the result of close() decides. With
        // m_finished set the file is handed over open.
        if (!m_finished)
            return m_file.close();
        *m_finished = std::move(m_file);
        return true;
    }

    const std::string* m_path;
    const std::function<bool(const char*, std::size_t)>* m_sink;
    const DownloadCallbacks& m_callbacks;
    const bool m_startingOver;
    FileHandle* const m_finished; // receives the file, open, once it is complete
    DownloadResult m_result;
    FileHandle m_file;
    bool m_created = false;
    std::uint64_t m_kept = 0;       // bytes of a partial file that may be continued
    std::int64_t m_rangeStart = -1; // where the server's partial answer starts
    bool m_startOver = false;
    std::vector<char> m_buffer;
    Md5 m_md5;
};

// A piece is a stretch of this many body bytes, whatever sizes they arrive in. From each one the
// text takes what stands before the first NUL: a body of 2000 bytes with one NUL at offset 10
// gives 10 bytes from the first piece and all 977 of the second.
constexpr std::size_t kTextPieceSize = 1023;

// Appends a body to a text piece by piece; see downloadToText.
class TextAppender {
public:
    explicit TextAppender(std::string& text) : m_text(text) {}

    void append(const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min(size, kTextPieceSize - m_pieceFill);
            if (!m_pieceCut) {
                const void* zero = std::memchr(data, '\0', take);
                const std::size_t kept =
                    zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - data) : take;
                m_text.append(data, kept);
                m_pieceCut = zero != nullptr;
            }
            m_pieceFill += take;
            data += take;
            size -= take;
            if (m_pieceFill == kTextPieceSize) {
                m_pieceFill = 0;
                m_pieceCut = false;
            }
        }
    }

private:
    std::string& m_text;
    std::size_t m_pieceFill = 0;
    bool m_pieceCut = false;
};

} // namespace

DownloadResult downloadToFile(const std::string& url, const std::string& path,
                              const DownloadCallbacks& callbacks, FileHandle* finished) {
    Transfer transfer(&path, nullptr, callbacks, false, finished);
    DownloadResult result = transfer.run(url);
    if (!transfer.mustStartOver())
        return result;
    ::unlink(path.c_str());
    // With the file gone keptBytes() gives 0, so this attempt cannot call for another start. A new
    // Transfer also begins with an empty digest.
    return Transfer(&path, nullptr, callbacks, true, finished).run(url);
}

DownloadResult downloadToSink(const std::string& url,
                              const std::function<bool(const char*, std::size_t)>& sink,
                              const DownloadCallbacks& callbacks) {
    return Transfer(nullptr, &sink, callbacks).run(url);
}

// Appends to text without clearing it; after a failure it holds what arrived until then.
DownloadResult downloadToText(const std::string& url, std::string& text,
                              const DownloadCallbacks& callbacks) {
    TextAppender appender(text);
    return downloadToSink(
        url,
        [&appender](const char* data, std::size_t size) {
            appender.append(data, size);
            return true;
        },
        callbacks);
}

std::string encodeUrlSpaces(const std::string& url) {
    std::string encoded;
    encoded.reserve(url.size());
    // Other characters, existing escapes included, stay as they are: "a b%20c" becomes
    // "a%20b%20c".
    for (const char c : url) {
        if (c == ' ')
            encoded += "%20";
        else
            encoded += c;
    }
    return encoded;
}

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class FileHandle;

// The one way the programs fetch a body over HTTP: the request conventions of
// common/HttpGet.h (plain GET, or a form POST, the environment's proxy, no redirects, pieces
// of at most 1023 bytes, a status of 400 or more is a failure), the body written to a file,
// handed to a sink or kept as text, its MD5 computed on the way. Callers turn the steps and
// the result into their own log lines and messages (common/DownloadReport.h has the words
// the Patcher and the Relauncher share).

enum class DownloadStep {
    Connecting,  // before the request is sent
    OpeningFile, // the status was accepted; the target file is being created (file mode only)
    Receiving,   // the body starts
};

enum class DownloadFailure {
    None,
    NoConnection, // nothing answered: the host could not be resolved or connected
    HttpStatus,   // the server answered 400 or more (status)
    NetworkError, // the transfer broke after connecting (errorCode: libcurl's code)
    FileOpen,     // the target file could not be created (errorCode: errno)
    DiskWrite,    // writing the target file failed (errorCode: errno)
    Cancelled,    // the cancel flag was raised
    TooLarge,     // the body grew beyond the caller's limit
};

struct DownloadResult {
    DownloadFailure failure = DownloadFailure::None;
    long status = 0;               // the HTTP status; 0 when none arrived
    int errorCode = 0;             // see DownloadFailure
    std::string detail;            // what failed, in words, for a log line
    std::uint64_t received = 0;    // body bytes that came in this transfer
    std::uint64_t resumedFrom = 0; // bytes of the file kept from an earlier transfer
    std::string digest; // MD5 of the body (of the whole file when resumed), lower-case hex

    bool ok() const { return failure == DownloadFailure::None; }
};

struct DownloadCallbacks {
    std::function<void(DownloadStep)> onStep;
    // Before every read of the body, the first and the last included, with the bytes so far.
    std::function<void(std::uint64_t received)> onProgress;
    // Raised by another thread to stop the transfer at the next piece.
    const std::atomic<bool>* cancel = nullptr;
    // A body longer than this fails as TooLarge before more of it is stored; 0: no limit.
    std::uint64_t maxBytes = 0;
    // File mode: the file may already hold the start of this body from an earlier transfer
    // that broke. Only the rest is asked for (a Range request) and appended; a server that
    // answers with the whole body, or cannot serve the rest, starts the file over. A
    // transfer that breaks or is cancelled keeps what arrived, for the next try.
    bool resume = false;
    // Non-empty: the request is a POST with this body, of type
    // application/x-www-form-urlencoded (the launcher's forms); empty: a GET.
    std::string formData;
};

// The body goes to a new file at `path`: an entry already there is removed first and the
// file is created exclusively with mode 0600, so a link planted under the name is never
// followed. After any failure the file is gone (unless `resume` keeps a partial one); after
// success it is complete, and closed unless `finished` is given: that then receives the file
// still open for reading, the very bytes the digest was computed over, whatever becomes of
// its name. Progress counts the file's bytes, kept ones included.
DownloadResult downloadToFile(const std::string& url, const std::string& path,
                              const DownloadCallbacks& callbacks = {},
                              FileHandle* finished = nullptr);

// The body goes piece by piece to `sink` (1..1023 bytes each); returning false from it ends
// the transfer as Cancelled.
DownloadResult downloadToSink(const std::string& url,
                              const std::function<bool(const char*, std::size_t)>& sink,
                              const DownloadCallbacks& callbacks = {});

// The body as text, read the way the programs have always read a text answer: in pieces of
// 1023 bytes counted from the start of the body, each taken as a zero-terminated text, so a
// zero byte cuts off the rest of its piece. Appended to `text`; what arrived before a failure
// stays. Counting from the body's start keeps the text independent of how the network split
// the body. Set `maxBytes`: the cap counts the bytes received, zero bytes included.
DownloadResult downloadToText(const std::string& url, std::string& text,
                              const DownloadCallbacks& callbacks);

// "http://host/a b" becomes "http://host/a%20b": a URL taken from a command line may hold
// spaces, which must not reach the request line raw. Everything else is kept.
std::string encodeUrlSpaces(const std::string& url);

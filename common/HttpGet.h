#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The request conventions the three programs share, as a streaming GET: plain HTTP, the
// environment's proxy settings, no redirects followed, the body delivered in pieces of at
// most 1023 bytes. Callers decide what a status means. Each thread keeps its connections
// open between requests, so a run of requests to one server pays for one connection.

struct HttpGetHandlers {
    // Called once, when the response headers are complete; returning false stops the
    // transfer (outcome Stopped). Not called when no response arrived.
    std::function<bool(long status)> onStatus;
    // Called for each piece of the body (1..1023 bytes); returning false stops the transfer.
    std::function<bool(const char* data, std::size_t size)> onData;
    // Above 0: only the bytes from this offset on are asked for (a Range request). The
    // server may answer with the whole body instead; contentRangeStart tells which.
    std::uint64_t rangeFrom = 0;
    // When set, receives before onStatus the first offset of a "Content-Range" answer, or
    // -1 when the answer has none.
    std::int64_t* contentRangeStart = nullptr;
    // Raised by another thread to stop the transfer (outcome Stopped). Seen at least once a
    // second, also while connecting and while the server sends nothing.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpGetOutcome {
    enum class Kind {
        Completed,    // the whole body was delivered
        NoResponse,   // nothing answered: the host could not be resolved or connected
        NetworkError, // the transfer failed after connecting (errorCode says how)
        Stopped,      // a handler returned false
    };
    Kind kind = Kind::Completed;
    long status = 0;   // the HTTP status, 0 when none arrived
    int errorCode = 0; // libcurl's error code for NoResponse and NetworkError
    std::string errorText;
};

// A server that cannot be reached gives up after this long (no response).
inline constexpr long kConnectTimeoutSeconds = 30;
// A transfer that receives no byte for this long fails as a network error, so a server that
// stops sending in the middle of an answer never hangs a program.
inline constexpr long kStallLimitSeconds = 30;
// Tests shorten the stall limit through this variable (whole seconds); nothing else reads it.
inline constexpr const char* kStallLimitVariable = "ORBEN_HTTP_STALL_SECONDS";

HttpGetOutcome httpGet(const std::string& url, const HttpGetHandlers& handlers,
                       const std::string& postData = {});

// A player who shares the line caps how fast this process receives: every body, of all its
// threads together, then arrives at no more than `bytesPerSecond`. 0, the default: no cap.
void setDownloadRateCap(std::uint64_t bytesPerSecond);

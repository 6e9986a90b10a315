#include "common/HttpGet.h"

#include "common/CurlOnDemand.h"
#include "common/HttpFetch.h"
#include "common/RateLimiter.h"
#include "common/StandingConnections.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

constexpr std::size_t kPieceSize = 1023;
// A large receive buffer lets one callback carry many pieces, which keeps big downloads
// from being limited by per-callback overhead.
constexpr long kReceiveBufferSize = 512 * 1024;

struct Transfer {
    const CurlFunctions* library = nullptr;
    CURL* curl = nullptr;
    const HttpGetHandlers* handlers = nullptr;
    bool statusReported = false;
    bool stopped = false;
    long status = 0;
};

// The player's cap on how fast this process receives, shared by all its threads.
RateLimiter& downloadRateLimiter() {
    static RateLimiter limiter;
    return limiter;
}

// One handle per thread, reset after each request: the handle keeps its connection cache
// across resets, so requests to the same server reuse the open connection.
class ThreadHandle {
public:
    ~ThreadHandle() {
        if (m_curl)
            m_library->easyCleanup(m_curl);
    }
    CURL* take(const CurlFunctions& library) {
        if (!m_curl) {
            m_library = &library;
            m_curl = library.easyInit();
        } else {
            m_transferred = true;
        }
        return m_curl;
    }
    // True once the handle has made a request before this one.
    bool transferred() const { return m_transferred; }

private:
    const CurlFunctions* m_library = nullptr;
    CURL* m_curl = nullptr;
    bool m_transferred = false;
};

// Sets a request's options, each passed as the one type libcurl reads it as, and keeps the
// first one libcurl refused: a request is never sent without an option it was meant to have
// (an older libcurl that lacks the guard keeping downloads to plain HTTP must not quietly
// fetch whatever a server names).
class RequestOptions {
public:
    RequestOptions(const CurlFunctions& library, CURL* curl) : m_library(library), m_curl(curl) {}

    void number(CURLoption option, const char* name, long value) {
        check(name, set(option, value));
    }
    void size(CURLoption option, const char* name, curl_off_t value) {
        check(name, set(option, value));
    }
    void text(CURLoption option, const char* name, const char* value) {
        check(name, set(option, value));
    }
    void pointer(CURLoption option, const char* name, void* value) {
        check(name, set(option, value));
    }
    template <typename Function>
    void callback(CURLoption option, const char* name, Function* function) {
        check(name, set(option, function));
    }

    // Empty when every option was taken; otherwise what libcurl refused, and why.
    const std::string& refusal() const { return m_refusal; }
    CURLcode refusalCode() const { return m_refusalCode; }

private:
    template <typename Value> CURLcode set(CURLoption option, Value value) {
        return m_library.easySetopt(m_curl, option, value);
    }
    void check(const char* name, CURLcode code) {
        if (code == CURLE_OK || !m_refusal.empty())
            return;
        m_refusalCode = code;
        m_refusal = std::string("the installed libcurl refused ") + name + " (" +
                    m_library.easyStrerror(code) + "); install libcurl4 " + kOldestCurlVersion +
                    " or newer";
    }

    const CurlFunctions& m_library;
    CURL* m_curl;
    std::string m_refusal;
    CURLcode m_refusalCode = CURLE_OK;
};

// An option with its name, for the refusal's text.
#define CURL_OPTION(name) CURLOPT_##name, "CURLOPT_" #name

// The standing connection just handed to libcurl on this thread, which it must not connect.
thread_local curl_socket_t t_handedOver = CURL_SOCKET_BAD;

// A new connection takes a standing one when there is one (common/StandingConnections.h).
// Sockets are never inherited by the programs these start.
curl_socket_t openSocket(void*, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int standing = takeStandingConnection(&address->addr, address->addrlen);
        if (standing >= 0) {
            t_handedOver = standing;
            return standing;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int onSocketOptions(void*, curl_socket_t socket, curlsocktype) {
    if (socket != t_handedOver)
        return CURL_SOCKOPT_OK;
    t_handedOver = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// "Content-Range: bytes 100-199/200" gives 100; anything else -1.
std::int64_t rangeStartOf(const char* line, std::size_t length) {
    static constexpr char kName[] = "content-range:";
    const std::size_t nameLength = sizeof kName - 1;
    if (length <= nameLength || ::strncasecmp(line, kName, nameLength) != 0)
        return -1;
    std::string value(line + nameLength, length - nameLength);
    const std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string::npos || value.compare(start, 6, "bytes ") != 0)
        return -1;
    const char* digits = value.c_str() + start + 6;
    char* end = nullptr;
    const unsigned long long first = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '-')
        return -1;
    return static_cast<std::int64_t>(first);
}

// Reports the status once; false when the handler asked to stop.
bool reportStatus(Transfer& transfer) {
    if (transfer.statusReported)
        return true;
    long status = 0;
    transfer.library->easyGetinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.status = status;
    transfer.statusReported = true;
    if (transfer.handlers->onStatus && !transfer.handlers->onStatus(status)) {
        transfer.stopped = true;
        return false;
    }
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const bool blankLine =
        (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (!blankLine) {
        if (transfer.handlers->contentRangeStart) {
            const std::int64_t start = rangeStartOf(data, length);
            if (start >= 0)
                *transfer.handlers->contentRangeStart = start;
        }
        return length;
    }
    // Interim answers (100 Continue and the like) end with a blank line too; only the final
    // answer's headers count.
    long status = 0;
    transfer.library->easyGetinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return length;
    try {
        return reportStatus(transfer) ? length : 0;
    } catch (...) {
        transfer.stopped = true;
        return 0;
    }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        if (!reportStatus(transfer))
            return 0;
        for (std::size_t offset = 0; offset < length; offset += kPieceSize) {
            const std::size_t piece = std::min(kPieceSize, length - offset);
            // Waiting here, libcurl reads no more from the socket, so the sender is slowed by
            // TCP itself; waiting per piece keeps each wait short and the shares fair.
            if (!downloadRateLimiter().take(piece, transfer.handlers->cancel) ||
                (transfer.handlers->onData && !transfer.handlers->onData(data + offset, piece))) {
                transfer.stopped = true;
                return 0;
            }
        }
    } catch (...) {
        // No exception may cross libcurl's C frames; the handler's failure stops the transfer.
        transfer.stopped = true;
        return 0;
    }
    return length;
}

// libcurl calls this at least once a second whatever the transfer does, so a cancel ends a
// connect or a stalled answer without waiting for their time limits.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.handlers->cancel && transfer.handlers->cancel->load()) {
        transfer.stopped = true;
        return 1;
    }
    return 0;
}

long stallLimitSeconds() {
    if (const char* text = std::getenv(kStallLimitVariable)) {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0)
            return seconds;
    }
    return kStallLimitSeconds;
}

bool isNoResponse(const CurlFunctions& library, CURL* curl, CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
        code == CURLE_COULDNT_RESOLVE_PROXY)
        return true;
    // A time-out before the connection stood is the connect time-out, not a stall. A reused
    // connection has no connect time of its own, but its request went out.
    if (code != CURLE_OPERATION_TIMEDOUT)
        return false;
    curl_off_t connected = 0;
    long requestBytes = 0;
    library.easyGetinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    library.easyGetinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    return connected == 0 && requestBytes == 0;
}

// Sends the request whose options are set and fills `outcome` from how it ended.
void performRequest(const CurlFunctions& library, Transfer& transfer, const char* errorBuffer,
                    HttpGetOutcome& outcome) {
    const CURLcode code = library.easyPerform(transfer.curl);
    if (code == CURLE_OK && !transfer.stopped) {
        // A response without body and without a final blank header line still has a status.
        try {
            reportStatus(transfer);
        } catch (...) {
            transfer.stopped = true;
        }
    }

    outcome.status = transfer.status;
    if (transfer.stopped) {
        outcome.kind = HttpGetOutcome::Kind::Stopped;
    } else if (code != CURLE_OK) {
        outcome.kind = isNoResponse(library, transfer.curl, code)
                           ? HttpGetOutcome::Kind::NoResponse
                           : HttpGetOutcome::Kind::NetworkError;
        outcome.errorCode = static_cast<int>(code);
        outcome.errorText = errorBuffer[0] ? errorBuffer : library.easyStrerror(code);
    }
    if (outcome.status == 0 && outcome.kind != HttpGetOutcome::Kind::NoResponse)
        library.easyGetinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &outcome.status);
}

} // namespace

void setDownloadRateCap(std::uint64_t bytesPerSecond) {
    downloadRateLimiter().setRate(bytesPerSecond);
}

HttpGetOutcome httpGet(const std::string& url, const HttpGetHandlers& handlers,
                       const std::string& postData) {
    HttpGetOutcome outcome;
    const CurlFunctions* library = curlFunctions();
    thread_local ThreadHandle handle;
    CURL* curl = library ? handle.take(*library) : nullptr;
    if (!curl) {
        outcome.kind = HttpGetOutcome::Kind::NetworkError;
        outcome.errorCode = CURLE_FAILED_INIT;
        const std::string problem = curlLoadProblem();
        outcome.errorText =
            problem.empty() ? "cannot start an HTTP request (out of memory?)" : problem;
        return outcome;
    }

    Transfer transfer;
    transfer.library = library;
    transfer.curl = curl;
    transfer.handlers = &handlers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;

    RequestOptions options(*library, curl);
    options.text(CURL_OPTION(URL), url.c_str());
    options.text(CURL_OPTION(USERAGENT), httpAgentName().c_str());
    // Addresses come from servers (a package URL, a catalogue): only plain HTTP may be asked
    // for, never a local file or another protocol.
    options.text(CURL_OPTION(PROTOCOLS_STR), "http");
    options.number(CURL_OPTION(FOLLOWLOCATION), 0L);
    options.number(CURL_OPTION(NOSIGNAL), 1L);
    // libcurl makes a handle's receive buffer at its first transfer and refuses another size
    // for it afterwards (a reset does not free it), so the size is asked for that once.
    if (!handle.transferred())
        options.number(CURL_OPTION(BUFFERSIZE), kReceiveBufferSize);
    options.number(CURL_OPTION(CONNECTTIMEOUT), kConnectTimeoutSeconds);
    options.callback(CURL_OPTION(OPENSOCKETFUNCTION), openSocket);
    options.callback(CURL_OPTION(SOCKOPTFUNCTION), onSocketOptions);
    options.number(CURL_OPTION(LOW_SPEED_LIMIT), 1L);
    options.number(CURL_OPTION(LOW_SPEED_TIME), stallLimitSeconds());
    options.pointer(CURL_OPTION(ERRORBUFFER), errorBuffer);
    options.callback(CURL_OPTION(HEADERFUNCTION), onHeader);
    options.pointer(CURL_OPTION(HEADERDATA), &transfer);
    options.callback(CURL_OPTION(WRITEFUNCTION), onBody);
    options.pointer(CURL_OPTION(WRITEDATA), &transfer);
    if (handlers.cancel) {
        options.callback(CURL_OPTION(XFERINFOFUNCTION), onTransferInfo);
        options.pointer(CURL_OPTION(XFERINFODATA), &transfer);
        options.number(CURL_OPTION(NOPROGRESS), 0L);
    }
    if (handlers.contentRangeStart)
        *handlers.contentRangeStart = -1;
    const std::string range = std::to_string(handlers.rangeFrom) + "-";
    if (handlers.rangeFrom > 0)
        options.text(CURL_OPTION(RANGE), range.c_str());
    if (!postData.empty()) {
        headers = library->slistAppend(headers, "Content-Type: application/x-www-form-urlencoded");
        options.pointer(CURL_OPTION(HTTPHEADER), headers);
        options.size(CURL_OPTION(POSTFIELDSIZE_LARGE), static_cast<curl_off_t>(postData.size()));
        options.text(CURL_OPTION(POSTFIELDS), postData.data());
    }

    if (!options.refusal().empty()) {
        outcome.kind = HttpGetOutcome::Kind::NetworkError;
        outcome.errorCode = static_cast<int>(options.refusalCode());
        outcome.errorText = options.refusal();
        std::fprintf(stderr, "%s\n", outcome.errorText.c_str());
    } else {
        performRequest(*library, transfer, errorBuffer, outcome);
    }

    // Drops every pointer into this frame (error buffer, header list, handlers).
    library->easyReset(curl);
    library->slistFreeAll(headers);
    return outcome;
}

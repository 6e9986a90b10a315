#include "common/HttpGet.h"

#include "common/CurlOnDemand.h"
#include "common/HttpFetch.h"
#include "common/RateLimiter.h"
#include "common/StandingConnections.h"

#include <curl/curl.h>

#include <algorithm>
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
            curl_easy_cleanup(m_curl);
    }
    CURL* take() {
        if (!m_curl)
            m_curl = curl_easy_init();
        return m_curl;
    }

private:
    CURL* m_curl = nullptr;
};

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
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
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
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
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

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long stallLimitSeconds() {
    if (const char* text = std::getenv(kStallLimitVariable)) {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0)
            return seconds;
    }
    return kStallLimitSeconds;
}

bool isNoResponse(CURL* curl, CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
        code == CURLE_COULDNT_RESOLVE_PROXY)
        return true;
    // A time-out before the connection stood is the connect time-out, not a stall. A reused
    // connection has no connect time of its own, but its request went out.
    if (code != CURLE_OPERATION_TIMEDOUT)
        return false;
    curl_off_t connected = 0;
    long requestBytes = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
    return connected == 0 && requestBytes == 0;
}

} // namespace

void setDownloadRateCap(std::uint64_t bytesPerSecond) {
    downloadRateLimiter().setRate(bytesPerSecond);
}

HttpGetOutcome httpGet(const std::string& url, const HttpGetHandlers& handlers,
                       const std::string& postData) {
    initialiseCurlOnce();
    HttpGetOutcome outcome;
    thread_local ThreadHandle handle;
    CURL* curl = handle.take();
    if (!curl) {
        outcome.kind = HttpGetOutcome::Kind::NetworkError;
        outcome.errorCode = CURLE_FAILED_INIT;
        const std::string problem = curlLoadProblem();
        outcome.errorText =
            problem.empty() ? "cannot start an HTTP request (out of memory?)" : problem;
        return outcome;
    }

    Transfer transfer;
    transfer.curl = curl;
    transfer.handlers = &handlers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, httpAgentName().c_str());
    // Addresses come from servers (a package URL, a catalogue): only plain HTTP may be asked
    // for, never a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallLimitSeconds());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (handlers.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (handlers.contentRangeStart)
        *handlers.contentRangeStart = -1;
    const std::string range = std::to_string(handlers.rangeFrom) + "-";
    if (handlers.rangeFrom > 0)
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (!postData.empty()) {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(postData.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postData.data());
    }

    const CURLcode code = curl_easy_perform(curl);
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
        outcome.kind = isNoResponse(curl, code) ? HttpGetOutcome::Kind::NoResponse
                                                : HttpGetOutcome::Kind::NetworkError;
        outcome.errorCode = static_cast<int>(code);
        outcome.errorText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    }
    if (outcome.status == 0 && outcome.kind != HttpGetOutcome::Kind::NoResponse)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);

    // Drops every pointer into this frame (error buffer, header list, handlers).
    curl_easy_reset(curl);
    curl_slist_free_all(headers);
    return outcome;
}

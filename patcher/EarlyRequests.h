#pragma once

#include "patcher/DeltaOffers.h"

#include <atomic>
#include <future>
#include <optional>
#include <string>

// The first requests of a run, sent the moment the Patcher starts, before its window is made:
// the connections for them and for the worker's first request of its own start their
// handshakes, libcurl is loaded, and the published digest of the update list and the index
// of deltas are fetched side by side. On a line with a long round trip this hides the
// program's start and one round trip. The worker takes each answer where it would have asked
// for it. A digest file that did not arrive whole is asked for again there, so a failure is
// shown and logged where it always was; the index's answer, whatever it is, stands for the
// one request the worker would have made.
class EarlyRequests {
public:
    // Starts them for the patch server `host`.
    explicit EarlyRequests(const std::string& host);
    // Ends what is still running (within a second) and waits for it.
    ~EarlyRequests();
    EarlyRequests(const EarlyRequests&) = delete;
    EarlyRequests& operator=(const EarlyRequests&) = delete;

    // The digest file at `url` as it arrived whole; nothing when it did not, when it is
    // another address, or when it was taken already. Waits for the request to end.
    std::optional<std::string> takeDigestFile(const std::string& url);
    // The same for the index of deltas, as fetchDeltaIndexText gives it.
    std::optional<DeltaIndexText> takeDeltaIndex(const std::string& url);

private:
    // The digest request, the index request and the worker's first one of its own.
    static constexpr std::size_t kConnections = 3;

    std::atomic<bool> m_cancel{false};
    std::string m_digestUrl;
    std::string m_indexUrl;
    std::future<std::optional<std::string>> m_digest;
    std::future<DeltaIndexText> m_index;
};

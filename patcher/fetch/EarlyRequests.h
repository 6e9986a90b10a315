#pragma once

#include "common/Download.h"
#include "patcher/fetch/DeltaIndexText.h"
#include "patcher/fetch/DownloadAhead.h"

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

// The first requests of a run, sent the moment the Patcher starts, before its window is made:
// the connections for them, for the worker's first request of its own and for the downloads
// a new list would bring start their handshakes, libcurl is loaded, and the published digest of the
// update list and the index of deltas are fetched side by side. On a line with a long round trip
// this hides the program's start and one round trip. The worker takes each answer where it would
// have asked for it, and it stands for the one request the worker would have made there: the steps
// it went through are shown and logged then, and a failure is reported as the worker's own.
class EarlyRequests {
public:
    // Starts them for the patch server `host`.
    explicit EarlyRequests(const std::string& host);
    // Ends what is still running (within a second) and waits for it.
    ~EarlyRequests();
    EarlyRequests(const EarlyRequests&) = delete;
    EarlyRequests& operator=(const EarlyRequests&) = delete;

    // What became of a download to memory, and the steps it went through.
    struct TextDownload {
        DownloadResult result;
        std::string text;
        std::vector<DownloadStep> steps;
    };

    // The request for the list's digest file, once it has ended; nothing when it was taken
    // already.
    std::optional<TextDownload> takeListDigest();
    // The same for the index of deltas, as fetchDeltaIndexText gives it.
    std::optional<DeltaIndexText> takeDeltaIndex();
    // The index's text when it arrived, for a look before it is taken; waits for it.
    std::optional<std::string> deltaIndexText();

private:
    // The digest request, the index request, the worker's first one of its own, and the
    // downloads that a new list brings (patcher/delta/EarlyDeltas.h,
    // patcher/fetch/DownloadAhead.h): those must stand already when the list is known to be new, or
    // they would cost a round trip more. When it is not, the update closes them unused
    // (PatchWorker.cpp).
    static constexpr std::size_t kConnections = 3 + kDownloadsAhead;

    std::atomic<bool> m_cancel{false};
    std::string m_digestUrl;
    std::string m_indexUrl;
    std::future<TextDownload> m_digest;
    std::shared_future<DeltaIndexText> m_index;
    bool m_indexTaken = false;
};

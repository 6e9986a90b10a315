/*
 * Fetches one delta into a file, letting the request's size and resumable flag override the cap
 * and resume setting in the caller's callbacks.
 */
#include "common/FetchDelta.h"

#include <unistd.h>

DownloadResult fetchDelta(const DeltaFetchRequest& request) {
    DownloadResult result;
    if (request.size == 0) {
        result.failure = DownloadFailure::TooLarge;
        result.detail = "a delta listed without a size has no cap";
        return result;
    }
    DownloadCallbacks callbacks = request.download;
    callbacks.maxBytes = request.size;
    callbacks.resume = request.resumable;
    result = downloadToFile(request.url, request.file, callbacks);
    // The transfer may finish before it notices the flag; a resumable file stays, now whole.
    if (result.ok() && callbacks.cancel && callbacks.cancel->load()) {
        if (!request.resumable)
            ::unlink(request.file.c_str());
        result.failure = DownloadFailure::Cancelled;
        result.detail = "cancelled";
    }
    return result;
}

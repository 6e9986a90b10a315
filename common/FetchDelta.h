#pragma once

#include "common/Download.h"

#include <cstdint>
#include <string>

// The one "fetch a delta" stage of the Patcher (common/DeltaIndex.h), for a delta fetched in
// line, ahead of its entry, or before the list came: the delta goes to `file` through
// common/Download.h, capped at the size the index gives, continued and kept when broken off
// only when it is `resumable`. The caller rebuilds from it (and checks what it rebuilt).

struct DeltaFetchRequest {
    std::string url;
    std::string file;
    // The index's size, at least 1: the body may not be longer.
    std::uint64_t size = 0;
    bool resumable = false;
    // Steps, progress and the cancel flag; the cap and resume come from above.
    DownloadCallbacks download;
};

// A cancel flag raised once the delta has arrived still ends the fetch, as a cancelled
// download. After a failure nothing is left but a resumable part. A size of 0 caps nothing
// and is refused before anything is asked.
DownloadResult fetchDelta(const DeltaFetchRequest& request);

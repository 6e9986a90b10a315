#pragma once

#include "common/Download.h"
#include "common/ProgressView.h"

#include <cstdint>

// What a download tells the player and the log, in the words the Patcher and the Relauncher
// share: the text of each step, and the one reading of a failed download as a log line and a
// message. Each program keeps its own texts for what follows a download (unpacking, the
// digest, installing).

// How a program writes these lines into its log.
struct DownloadReportStyle {
    // Put before every log line: the Patcher's log is a list ("<li>"), the Relauncher's is not.
    const char* logPrefix = "";
    // Whether the technical cause (the result's detail) is logged after the line.
    bool withDetail = true;
};

// "服务器连接中……" and the like: the line shown (and logged) for a step.
const char* downloadStepText(DownloadStep step);

// The failure of a download that did not succeed. `maxBytes` is the cap the download had, for
// the line of a body that was too large.
FlowFailure describeDownloadFailure(const DownloadResult& result, std::uint64_t maxBytes,
                                    const DownloadReportStyle& style);

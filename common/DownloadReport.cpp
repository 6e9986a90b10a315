/*
 * Turns download steps and failed results into the texts that the player and the log get. A step
 * maps to one fixed text. A failure becomes two: a log line, which may end in a figure such as the
 * status or the cap, and a plainer message for the player. The caller's style then sets the prefix
 * and decides whether the technical detail goes along.
 */
#include "common/DownloadReport.h"

#include <string>

namespace {

constexpr const char* kConnectingText = "服务器连接中……";
constexpr const char* kOpeningFileText = "正在打开待写入文件……";
constexpr const char* kReceivingText = "正在下载文件……";

constexpr const char* kNoConnectionText = "无法连接到服务器。";
constexpr const char* kHttpStatusLine = "目标服务器报400以上错误：";
constexpr const char* kHttpStatusMessage = "服务器上无法找到目标文件";
constexpr const char* kFileOpenText = "无法打开待写入文件。";
constexpr const char* kDiskWriteLine = "无法写入待写入文件。";
constexpr const char* kDiskWriteMessage = "无法写入待写入文件，请检查磁盘空间。";
constexpr const char* kTooLargeLine = "下载的文件过大（超过";
constexpr const char* kTooLargeLineEnd = "字节）。";
constexpr const char* kTooLargeMessage = "下载的文件过大。";
constexpr const char* kNetworkErrorLine = "网络错误：";
constexpr const char* kNetworkErrorMessage = "网络错误。";

} // namespace

const char* downloadStepText(DownloadStep step) {
    switch (step) {
    case DownloadStep::Connecting:
        return kConnectingText;
    case DownloadStep::OpeningFile:
        return kOpeningFileText;
    case DownloadStep::Receiving:
        break;
    }
    // Receiving leaves the switch so that every path ends in a return; without a default case, a
    // compiler can warn about a step added later.
    return kReceivingText;
}

FlowFailure describeDownloadFailure(const DownloadResult& result, std::uint64_t maxBytes,
                                    const DownloadReportStyle& style) {
    std::string line;
    std::string message;
    switch (result.failure) {
    case DownloadFailure::NoConnection:
        line = message = kNoConnectionText;
        break;
    case DownloadFailure::HttpStatus:
        // With the prefix "<li>", a status of 404 is logged as "<li>目标服务器报400以上错误：404！".
        line = kHttpStatusLine + std::to_string(result.status) + "！";
        message = kHttpStatusMessage;
        break;
    case DownloadFailure::FileOpen:
        line = message = kFileOpenText;
        break;
    case DownloadFailure::DiskWrite:
        line = kDiskWriteLine;
        message = kDiskWriteMessage;
        break;
    case DownloadFailure::TooLarge:
        line = kTooLargeLine + std::to_string(maxBytes) + kTooLargeLineEnd;
        message = kTooLargeMessage;
        break;
    // A cancel is worded as a network error here, so a caller that wants other words for it must
    // test for Cancelled before calling.
    case DownloadFailure::None:
    case DownloadFailure::NetworkError:
    case DownloadFailure::Cancelled:
        line = kNetworkErrorLine + std::to_string(result.errorCode);
        message = kNetworkErrorMessage;
        break;
    }
    return FlowFailure{style.logPrefix + line, message, style.withDetail ? result.detail : ""};
}

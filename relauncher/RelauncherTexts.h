#pragma once

#include "common/DownloadReport.h"

// Every text the Relauncher logs or shows while it replaces the launcher, in one place: its
// failures (log line, then the box), the steps and the progress line. The window's own label
// lives with the window; the words of a download's steps and failures are shared with the
// Patcher (common/DownloadReport.h). Texts with a "%" are printf formats.

// Plain log lines, with the technical cause after a failure's line.
inline constexpr DownloadReportStyle kRelauncherDownloadStyle{"", true};

inline constexpr const char* kUsageLogLine = "无效的启动参数！";
inline constexpr const char* kUsageMessage = "使用方法错误！";
inline constexpr const char* kWaitingStatus = "等待中……";
inline constexpr const char* kNoTempFolderLogLine = "无法创建临时文件目录。";
inline constexpr const char* kNoTempFolderMessage = "无法打开待写入文件。";
inline constexpr const char* kDownloadProgressFormat = "正在下载更新： %llu / %d, %llu%%";
inline constexpr const char* kReceivedStatus = "接收完毕，正在更新文件……"; // and logged
inline constexpr const char* kUnpackingLogLine = "解压缩更新文件中……";
inline constexpr const char* kUnpackingStatus = "解压缩更新文件中";
inline constexpr const char* kUnpackFailedLogLine = "<li>解压缩更新文件失败。";
inline constexpr const char* kUnpackFailedMessage =
    "解压缩更新文件失败。\n这可能是由网络错误或者您所使用"
    "的版本造成的，\n请检查并使用最新版本的客户端。";
inline constexpr const char* kBadDigestLogLine = "下载的文件不正确。";
inline constexpr const char* kBadDigestMessage = "更新文件出错，请重新启动程序！";
inline constexpr const char* kReplaceFailedLogLine = "无法替换主程序。";
inline constexpr const char* kReplacedLogLine = "更新完毕，重新启动游戏。";
inline constexpr const char* kRestartingStatus = "重新启动游戏。";
inline constexpr const char* kEndedLogLine = "程序正常结束。";
inline constexpr const char* kRestartFailedLogLine = "启动游戏失败！";
inline constexpr const char* kUnexpectedLogLine = "更新过程中出现意外错误。";
inline constexpr const char* kUnexpectedMessage = "更新失败。";

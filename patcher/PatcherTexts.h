#pragma once

#include "common/DownloadReport.h"

// Every text the Patcher logs or shows while it checks and updates a game, in one place:
// its failures (log line, then the box), the steps and the progress lines. The window's own
// labels live with the window; the words of a download's steps and failures are shared with
// the Relauncher (common/DownloadReport.h). Texts with a "%" are printf formats.

// The Patcher's log is a list: download lines start with this.
inline constexpr const char* kListItem = "<li>";
inline constexpr DownloadReportStyle kPatcherDownloadStyle{kListItem, false};

// The program shell.
inline constexpr const char* kUsageMessage = "使用方法错误！";
inline constexpr const char* kUsageLogLine = "无效的启动参数！";
inline constexpr const char* kNot50Message =
    "您使用的《Glimmora》产品不是5.0版本的。\n如果您还在使用4.x或更早的旧版本"
    "Glimmora，\n请下载离线升级包升级到5.0后再使用本程序。";
inline constexpr const char* kNot50Caption = "5.0更新程序：版本错误";
inline constexpr const char* kNot50LogLine = "不是Glimmora5.0产品。";
inline constexpr const char* kUnexpectedLogLine = "更新过程中出现意外错误。";
inline constexpr const char* kUnexpectedMessage = "更新失败，程序退出。";

// The run and its update list.
inline constexpr const char* kNoTempFolderLogLine = "无法创建临时文件目录。";
inline constexpr const char* kNoTempFolderMessage = "无法创建临时文件目录，程序退出。";
inline constexpr const char* kCheckingStatus = "检查更新中……";
inline constexpr const char* kCheckingLogLine = "计算更新文件。";
inline constexpr const char* kCheckFailedText = "更新检查失败！"; // logged and shown
inline constexpr const char* kListIntactLogLine = "经检查更新列表完好。";
inline constexpr const char* kListFetchFailedText = "更新列表获取失败！"; // logged and shown
inline constexpr const char* kListUnreadableLogLine = "<li>无法打开更新列表。";
inline constexpr const char* kListTooLargeLogLine = "<li>更新列表过大或含有过长的行。";
inline constexpr const char* kListUnreadableMessage = "无法打开更新列表。";
// Followed by the entry's offending field, escaped.
inline constexpr const char* kUnsafeEntryLogLine = "更新列表中的文件位置超出了游戏目录：";
inline constexpr const char* kUnsafeEntryMessage = "更新列表中的文件位置超出了游戏目录，程序退出。";
// Followed by the entry's action and offending field, escaped.
inline constexpr const char* kInvalidEntryLogLine = "更新列表中的条目无效：";
inline constexpr const char* kInvalidEntryMessage = "更新列表中的条目无效，程序退出。";
inline constexpr const char* kUpdatingFileFormat = "正在更新文件%s……"; // status line and log
inline constexpr const char* kUpdateDoneLogLine = "更新完毕，准备启动游戏。";

// The entries' actions.
inline constexpr const char* kUpToDateLogLine = "无需更新。";
inline constexpr const char* kNothingToAppendLogLine = "不需要更新。";
inline constexpr const char* kCannotContinueLogLine = "更新无法继续，程序退出。";
inline constexpr const char* kInstallFailedLogLine = "无法拷贝文件，更新失败。";
inline constexpr const char* kAppendFailedLogLine = "更新所需文件无法访问，程序退出：。";
inline constexpr const char* kGameFileUnreachableMessage = "更新所需文件无法访问，程序退出。";

// One file's download (the step words themselves: downloadStepText).
inline constexpr const char* kDownloadProgressFormat = "正在下载文件%s： %llu / %llu, %llu%%";
inline constexpr const char* kDownloadedText = "下载完毕，正在更新文件……"; // line; logged "<li>"
inline constexpr const char* kUnpackingLogLine = "解压缩更新文件中……";
inline constexpr const char* kUnpackingLine = "解压缩更新文件中";
inline constexpr const char* kUnpackFailedText = "解压缩更新文件失败。"; // shown; logged "<li>"
inline constexpr const char* kWrongFileFormat = "<li>下载的文件不正确，第%d次重新下载。";
inline constexpr const char* kRetriesFailedLogLine = "下载文件失败。";
inline constexpr const char* kRetriesFailedMessage = "无法下载更新文件，重试3次失败。";
inline constexpr const char* kCannotPlaceText = "无法打开待写入文件。"; // shown; logged "<li>"

// Deltas: a changed file rebuilt from the player's older copy.
inline constexpr const char* kNoDeltaIndexLogFormat =
    "服务器未提供增量更新列表（%s），下载完整文件。";
inline constexpr const char* kDeltaIndexRefusedLogLine = "增量更新列表无效，下载完整文件。";
inline constexpr const char* kDeltaIndexLogFormat = "服务器提供%zu个增量更新。";
inline constexpr const char* kDeltaUsedLogLine = "<li>使用增量更新。";
inline constexpr const char* kRebuildingText = "正在合成更新文件……"; // line; logged "<li>"
// Followed by what failed, escaped; the packed file is fetched next.
inline constexpr const char* kDeltaFailedLogFormat = "<li>增量更新失败（%s），改为下载完整文件。";

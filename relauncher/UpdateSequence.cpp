#include "relauncher/UpdateSequence.h"

#include "common/Download.h"
#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "common/UnpackFirstEntry.h"
#include "platform/AtomicFile.h"
#include "platform/Path.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "relauncher/RestartCommandLine.h"

#include <climits>
#include <cstdio>

namespace {

constexpr const char* kPackageName = "Zelv_Launcher.pak";
constexpr const char* kUnpackedName = "Zelv_Launcher.new";
constexpr const char* kUnpackFailedMessage = "解压缩更新文件失败。\n这可能是由网络错误或者您所使用"
                                             "的版本造成的，\n请检查并使用最新版本的客户端。";
constexpr const char* kBadDigestMessage = "更新文件出错，请重新启动程序！";
// A launcher file that did not exist before is created as a program anyone may run.
constexpr mode_t kNewProgramMode = 0755;
// Far above any launcher: the package's size comes from an unsigned file, so the download
// and the unpacked program are bounded by this instead, and a hostile server cannot fill
// the player's disk.
constexpr std::uint64_t kMaxLauncherBytes = 256ull * 1024 * 1024;

FlowFailure failure(const std::string& logLine, const std::string& message,
                    const std::string& detail = {}) {
    return FlowFailure{logLine, message, detail};
}

FlowFailure downloadFailure(const DownloadResult& result, const std::string& packagePath) {
    switch (result.failure) {
    case DownloadFailure::NoConnection:
        return failure("无法连接到服务器。", "无法连接到服务器。", result.detail);
    case DownloadFailure::HttpStatus:
        return failure("目标服务器报400以上错误：" + std::to_string(result.status) + "！",
                       "服务器上无法找到目标文件");
    case DownloadFailure::FileOpen:
        return failure("无法打开待写入文件。", "无法打开待写入文件。", result.detail);
    case DownloadFailure::DiskWrite:
        return failure("无法打开待写入文件。", "无法打开待写入文件。",
                       "无法写入文件：" + packagePath + " (" + result.detail + ")");
    case DownloadFailure::None:
    case DownloadFailure::NetworkError:
    case DownloadFailure::Cancelled:
    case DownloadFailure::TooLarge:
        break;
    }
    return failure("网络错误：" + std::to_string(result.errorCode), "网络错误。", result.detail);
}

} // namespace

UpdateSequence::UpdateSequence(ProgressView& view) : m_view(view) {}

UpdateOutcome UpdateSequence::run(const std::vector<std::string>& tokens) {
    std::optional<RelauncherArguments> arguments = parseRelauncherArguments(tokens);
    if (!arguments)
        return {kExitFailed, failure("无效的启动参数！", "使用方法错误！")};

    m_view.showWindow();
    m_view.setLine(ProgressView::Line::Status, "等待中……");

    // An identifier beyond the platform's range cannot name a live process of ours.
    if (arguments->launcherProcessId <= static_cast<std::uint32_t>(INT_MAX))
        waitForProcessId(static_cast<int>(arguments->launcherProcessId));

    std::string warning;
    const std::string temporaryFolder = privateTempFolder(&warning);
    if (!warning.empty())
        LogWarning("%s", htmlEscape(warning).c_str());
    if (temporaryFolder.empty())
        return {kExitFailed, failure("无法创建临时文件目录。", "无法打开待写入文件。", warning)};
    m_packagePath = temporaryFolder + kPackageName;
    m_unpackedPath = temporaryFolder + kUnpackedName;
    const std::string launcherPath = resolvePath(arguments->launcherPath);
    // A replacement killed half-way leaves its hidden copy beside the launcher.
    removeStaleTemporaries(launcherPath);

    std::optional<FlowFailure> failed = download(*arguments);
    if (!failed)
        failed = unpack(*arguments);
    if (!failed)
        failed = replace(launcherPath);
    if (failed)
        return {kExitFailed, failed};
    restart(launcherPath);
    return {kExitReplaced, std::nullopt};
}

std::optional<FlowFailure> UpdateSequence::download(const RelauncherArguments& arguments) {
    DownloadCallbacks callbacks;
    callbacks.onStep = [this](DownloadStep which) {
        switch (which) {
        case DownloadStep::Connecting:
            step("服务器连接中……");
            break;
        case DownloadStep::OpeningFile:
            step("正在打开待写入文件……");
            break;
        case DownloadStep::Receiving:
            step("正在下载文件……");
            break;
        }
    };
    callbacks.onProgress = [this, &arguments](std::uint64_t received) {
        showDownloadProgress(received, arguments.packageSize);
    };
    callbacks.maxBytes = kMaxLauncherBytes;
    const DownloadResult result = downloadToFile(arguments.packageUrl, m_packagePath, callbacks);
    if (!result.ok())
        return downloadFailure(result, m_packagePath);
    step("接收完毕，正在更新文件……");
    return std::nullopt;
}

std::optional<FlowFailure> UpdateSequence::unpack(const RelauncherArguments& arguments) {
    LogInfo("解压缩更新文件中……");
    m_view.setLine(ProgressView::Line::Status, "解压缩更新文件中");
    const UnpackResult unpacked =
        unpackFirstEntry(m_packagePath, m_unpackedPath, kMaxLauncherBytes);
    std::remove(m_packagePath.c_str());
    if (!unpacked.ok)
        return failure("<li>解压缩更新文件失败。", kUnpackFailedMessage, unpacked.error);
    if (!digestsEqual(unpacked.digest, arguments.expectedDigest)) {
        std::remove(m_unpackedPath.c_str());
        return failure("下载的文件不正确。", kBadDigestMessage);
    }
    return std::nullopt;
}

std::optional<FlowFailure> UpdateSequence::replace(const std::string& launcherPath) {
    AtomicFileOptions program;
    program.newFileMode = kNewProgramMode;
    program.executable = true;
    std::string error;
    // The old launcher stays complete until the new one is renamed over it: a failure here
    // leaves a launcher that starts and repeats the update.
    if (!moveFileOver(m_unpackedPath, launcherPath, &error, program)) {
        std::remove(m_unpackedPath.c_str());
        return failure("无法替换主程序。", kBadDigestMessage, error);
    }
    LogInfo("更新完毕，重新启动游戏。");
    m_view.setLine(ProgressView::Line::Status, "重新启动游戏。");
    return std::nullopt;
}

void UpdateSequence::restart(const std::string& launcherPath) {
    const std::string commandLine = buildRestartCommandLine(launcherPath, currentProcessId());
    std::string error;
    if (Process::start(commandLine, {}, &error)) {
        LogInfo("程序正常结束。");
    } else {
        LogError("启动游戏失败！");
        LogError("%s", htmlEscape(error).c_str());
    }
}

void UpdateSequence::step(const char* text) {
    LogInfo("%s", text);
    m_view.setLine(ProgressView::Line::Status, text);
}

void UpdateSequence::showDownloadProgress(std::uint64_t received, std::int32_t size) {
    const std::uint64_t percent = size > 0 ? received * 100 / static_cast<std::uint64_t>(size) : 0;
    char text[128];
    std::snprintf(text, sizeof text, "正在下载更新： %llu / %d, %llu%%",
                  static_cast<unsigned long long>(received), size,
                  static_cast<unsigned long long>(percent));
    m_view.setLine(ProgressView::Line::Status, text);
    m_view.setBar(ProgressView::Bar::Overall, percent > 100 ? 100 : static_cast<int>(percent));
}

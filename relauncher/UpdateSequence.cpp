#include "relauncher/UpdateSequence.h"

#include "common/HtmlLog.h"
#include "common/HttpGet.h"
#include "common/Md5.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "relauncher/FreshFile.h"
#include "relauncher/LauncherReplace.h"
#include "relauncher/PackageUnpack.h"
#include "relauncher/RestartCommandLine.h"

#include <climits>
#include <cstdio>
#include <memory>

namespace {

constexpr long kFirstFailingStatus = 400;
constexpr const char* kPackageName = "Zelv_Launcher.pak";
constexpr const char* kUnpackedName = "Zelv_Launcher.new";
constexpr const char* kUnpackFailedMessage = "解压缩更新文件失败。\n这可能是由网络错误或者您所使用"
                                             "的版本造成的，\n请检查并使用最新版本的客户端。";
constexpr const char* kBadDigestMessage = "更新文件出错，请重新启动程序！";

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file)
            std::fclose(file);
    }
};

} // namespace

UpdateSequence::UpdateSequence(UpdateView& view) : m_view(view) {}

int UpdateSequence::run(const std::vector<std::string>& tokens) {
    std::optional<RelauncherArguments> arguments = parseRelauncherArguments(tokens);
    if (!arguments) {
        m_view.showError("使用方法错误！");
        LogError("无效的启动参数！");
        return kExitFailed;
    }

    m_view.showProgressWindow();
    m_view.setStatus("等待中……");

    // An identifier beyond the platform's range cannot name a live process of ours.
    if (arguments->launcherProcessId <= static_cast<std::uint32_t>(INT_MAX))
        waitForProcessId(static_cast<int>(arguments->launcherProcessId));

    const std::string temporaryFolder = tempFolder();
    m_packagePath = temporaryFolder + kPackageName;
    m_unpackedPath = temporaryFolder + kUnpackedName;
    const std::string launcherPath = resolvePath(arguments->launcherPath);

    if (!download(*arguments) || !unpack() || !verify(*arguments) || !replace(launcherPath))
        return kExitFailed;
    restart(launcherPath);
    return kExitReplaced;
}

bool UpdateSequence::download(const RelauncherArguments& arguments) {
    enum class Failure { None, HttpStatus, PackageOpen, PackageWrite };
    Failure failure = Failure::None;
    std::unique_ptr<std::FILE, FileCloser> package;
    bool packageOpened = false;
    std::uint64_t received = 0;

    step("服务器连接中……");
    HttpGetHandlers handlers;
    handlers.onStatus = [&](long status) {
        if (status >= kFirstFailingStatus) {
            failure = Failure::HttpStatus;
            return false;
        }
        step("正在打开待写入文件……");
        package.reset(createFreshFile(m_packagePath));
        if (!package) {
            failure = Failure::PackageOpen;
            return false;
        }
        packageOpened = true;
        step("正在下载文件……");
        showDownloadProgress(received, arguments.packageSize);
        return true;
    };
    handlers.onData = [&](const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, package.get()) != size) {
            failure = Failure::PackageWrite;
            return false;
        }
        received += size;
        showDownloadProgress(received, arguments.packageSize);
        return true;
    };
    const HttpGetOutcome outcome = httpGet(arguments.packageUrl, handlers);
    if (package && std::fclose(package.release()) != 0 && failure == Failure::None)
        failure = Failure::PackageWrite;

    if (outcome.kind == HttpGetOutcome::Kind::NoResponse) {
        failWith("无法连接到服务器。");
        return false;
    }
    if (outcome.kind == HttpGetOutcome::Kind::NetworkError) {
        LogError("网络错误：%d", outcome.errorCode);
        m_view.showError("网络错误。");
        std::remove(m_packagePath.c_str());
        return false;
    }
    if (outcome.kind == HttpGetOutcome::Kind::Completed && !packageOpened)
        failure = Failure::PackageOpen; // a response without headers: nothing was received

    switch (failure) {
    case Failure::None:
        step("接收完毕，正在更新文件……");
        return true;
    case Failure::HttpStatus:
        LogError("目标服务器报400以上错误：%d！", static_cast<int>(outcome.status));
        m_view.showError("服务器上无法找到目标文件");
        return false;
    case Failure::PackageWrite:
        LogError("无法写入文件：%s", m_packagePath.c_str());
        [[fallthrough]];
    case Failure::PackageOpen:
        failWith("无法打开待写入文件。");
        std::remove(m_packagePath.c_str());
        return false;
    }
    return false;
}

bool UpdateSequence::unpack() {
    LogInfo("解压缩更新文件中……");
    m_view.setStatus("解压缩更新文件中");
    std::string error;
    const bool unpacked = unpackFirstEntry(m_packagePath, m_unpackedPath, &error);
    std::remove(m_packagePath.c_str());
    if (!unpacked) {
        LogError("<li>解压缩更新文件失败。");
        LogError("%s", error.c_str());
        m_view.showError(kUnpackFailedMessage);
    }
    return unpacked;
}

bool UpdateSequence::verify(const RelauncherArguments& arguments) {
    std::string digest;
    try {
        digest = md5OfFile(m_unpackedPath);
    } catch (const CException&) {
        // An unreadable file cannot be the launcher we were told about.
    }
    if (!digest.empty() && digestsEqual(digest, arguments.expectedDigest))
        return true;
    m_view.showError(kBadDigestMessage);
    LogError("下载的文件不正确。");
    std::remove(m_unpackedPath.c_str());
    return false;
}

bool UpdateSequence::replace(const std::string& launcherPath) {
    std::string error;
    const bool replaced = replaceFileAtomically(m_unpackedPath, launcherPath, &error);
    std::remove(m_unpackedPath.c_str());
    if (!replaced) {
        // The old launcher is still complete: starting it again repeats the update.
        LogError("无法替换主程序：%s", error.c_str());
        m_view.showError(kBadDigestMessage);
        return false;
    }
    LogInfo("更新完毕，重新启动游戏。");
    m_view.setStatus("重新启动游戏。");
    return true;
}

void UpdateSequence::restart(const std::string& launcherPath) {
    const std::string commandLine = buildRestartCommandLine(launcherPath, currentProcessId());
    std::string error;
    if (Process::start(commandLine, {}, &error)) {
        LogInfo("程序正常结束。");
    } else {
        LogError("启动游戏失败！");
        LogError("%s", error.c_str());
    }
}

void UpdateSequence::step(const char* text) {
    LogInfo("%s", text);
    m_view.setStatus(text);
}

void UpdateSequence::showDownloadProgress(std::uint64_t received, std::int32_t size) {
    const std::uint64_t percent = size > 0 ? received * 100 / static_cast<std::uint64_t>(size) : 0;
    char text[128];
    std::snprintf(text, sizeof text, "正在下载更新： %llu / %d, %llu%%",
                  static_cast<unsigned long long>(received), size,
                  static_cast<unsigned long long>(percent));
    m_view.setStatus(text);
    m_view.setProgress(percent > 100 ? 100 : static_cast<int>(percent));
}

int UpdateSequence::failWith(const char* message) {
    LogError("%s", message);
    m_view.showError(message);
    return kExitFailed;
}

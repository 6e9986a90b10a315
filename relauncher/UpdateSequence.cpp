#include "relauncher/UpdateSequence.h"

#include "common/DownloadReport.h"
#include "common/FetchPackedFile.h"
#include "common/HtmlLog.h"
#include "platform/AtomicFile.h"
#include "platform/Path.h"
#include "platform/PrivateFolder.h"
#include "platform/Process.h"
#include "relauncher/RelauncherTexts.h"
#include "relauncher/RestartCommandLine.h"
#include "relauncher/VerifiedInstall.h"

#include <climits>
#include <cstdio>

namespace {

constexpr const char* kPackageName = "Zelv_Launcher.pak";
constexpr const char* kUnpackedName = "Zelv_Launcher.new";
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

} // namespace

UpdateSequence::UpdateSequence(ProgressView& view) : m_view(view) {}

UpdateOutcome UpdateSequence::run(const std::vector<std::string>& tokens) {
    std::optional<RelauncherArguments> arguments = parseRelauncherArguments(tokens);
    if (!arguments)
        return {kExitFailed, failure(kUsageLogLine, kUsageMessage)};

    m_view.showWindow();
    m_view.setLine(ProgressView::Line::Status, kWaitingStatus);

    // An identifier beyond the platform's range cannot name a live process of ours.
    if (arguments->launcherProcessId <= static_cast<std::uint32_t>(INT_MAX))
        waitForProcessId(static_cast<int>(arguments->launcherProcessId));

    std::string warning;
    const std::string temporaryFolder = privateTempFolder(&warning);
    if (!warning.empty())
        LogWarning("%s", htmlEscape(warning).c_str());
    if (temporaryFolder.empty())
        return {kExitFailed, failure(kNoTempFolderLogLine, kNoTempFolderMessage, warning)};
    m_packagePath = temporaryFolder + kPackageName;
    m_unpackedPath = temporaryFolder + kUnpackedName;
    const std::string launcherPath = resolvePath(arguments->launcherPath);
    // A replacement killed half-way leaves its hidden copy beside the launcher.
    removeStaleTemporaries(launcherPath);

    std::optional<FlowFailure> failed = fetch(*arguments);
    if (!failed)
        failed = replace(launcherPath, arguments->expectedDigest);
    if (failed)
        return {kExitFailed, failed};
    restart(launcherPath);
    return {kExitReplaced, std::nullopt};
}

std::optional<FlowFailure> UpdateSequence::fetch(const RelauncherArguments& arguments) {
    PackedFetchRequest request;
    request.url = arguments.packageUrl;
    request.packageFile = m_packagePath;
    request.unpackedFile = m_unpackedPath;
    request.maxUnpackedBytes = kMaxLauncherBytes;
    request.expectedDigest = arguments.expectedDigest;
    request.download.onStep = [this](DownloadStep which) { step(downloadStepText(which)); };
    request.download.onProgress = [this, &arguments](std::uint64_t received) {
        showDownloadProgress(received, arguments.packageSize);
    };
    request.download.maxBytes = kMaxLauncherBytes;
    request.onUnpacking = [this] {
        step(kReceivedStatus);
        LogInfo("%s", kUnpackingLogLine);
        m_view.setLine(ProgressView::Line::Status, kUnpackingStatus);
    };
    const PackedFetchResult fetched = fetchPackedFile(request);
    switch (fetched.failure) {
    case PackedFetchFailure::None:
        return std::nullopt;
    case PackedFetchFailure::Download:
        return describeDownloadFailure(fetched.download, kMaxLauncherBytes,
                                       kRelauncherDownloadStyle);
    case PackedFetchFailure::Unpack:
        return failure(kUnpackFailedLogLine, kUnpackFailedMessage, fetched.detail);
    case PackedFetchFailure::Digest:
        break;
    }
    return failure(kBadDigestLogLine, kBadDigestMessage);
}

std::optional<FlowFailure> UpdateSequence::replace(const std::string& launcherPath,
                                                   const std::string& expectedDigest) {
    AtomicFileOptions program;
    program.newFileMode = kNewProgramMode;
    program.executable = true;
    std::string error;
    // The old launcher stays complete until the new one is renamed over it: a failure here
    // leaves a launcher that starts and repeats the update. The digest is taken again of the
    // very bytes put in place, so nothing swapped in after the first check is installed.
    switch (installVerifiedCopy(m_unpackedPath, launcherPath, expectedDigest, program, &error)) {
    case InstallOutcome::Installed:
        break;
    case InstallOutcome::WrongDigest:
        return failure(kBadDigestLogLine, kBadDigestMessage);
    case InstallOutcome::Failed:
        return failure(kReplaceFailedLogLine, kBadDigestMessage, error);
    }
    LogInfo("%s", kReplacedLogLine);
    m_view.setLine(ProgressView::Line::Status, kRestartingStatus);
    return std::nullopt;
}

void UpdateSequence::restart(const std::string& launcherPath) {
    const std::string commandLine = buildRestartCommandLine(launcherPath, currentProcessId());
    std::string error;
    if (Process::start(commandLine, {}, &error)) {
        LogInfo("%s", kEndedLogLine);
    } else {
        LogError("%s", kRestartFailedLogLine);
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
    std::snprintf(text, sizeof text, kDownloadProgressFormat,
                  static_cast<unsigned long long>(received), size,
                  static_cast<unsigned long long>(percent));
    m_view.setLine(ProgressView::Line::Status, text);
    m_view.setBar(ProgressView::Bar::Overall, percent > 100 ? 100 : static_cast<int>(percent));
}

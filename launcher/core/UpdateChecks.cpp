#include "launcher/core/UpdateChecks.h"

#include "common/AcceptedEditions.h"
#include "common/BarredToken.h"
#include "common/DigestFile.h"
#include "common/HtmlLog.h"
#include "common/HttpFetch.h"
#include "common/Md5.h"
#include "common/ServerTree.h"
#include "common/UpdateSignature.h"
#include "launcher/core/Catalogue.h"
#include "launcher/core/EmbeddedResources.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"
#include "platform/Process.h"

#include <future>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORBEN_DEFAULT_UPDATE_SERVER
#error "ORBEN_DEFAULT_UPDATE_SERVER must be defined by the build"
#endif

namespace {

constexpr const char* kXmlDigestPath = "/Launcher/xml_md5.dat";
constexpr const char* kServerGameListPath = "/Launcher/GameList.xml";
constexpr const char* kServerRegionListPath = "/Launcher/RegionList.xml";

LauncherStop failWith(const char* logLine, const char* message) {
    return LauncherStop{LauncherCore::kExitFailure, FlowFailure{logLine, message}};
}

// Every failure to bring a catalogue file in reads the same to the player.
LauncherStop catalogueFetchFailed() {
    return failWith("游戏列表更新获取失败！", "游戏列表更新获取失败");
}

std::string digestOfFileOr(const std::string& path, const std::string& missing) {
    struct stat info;
    const std::string resolved = resolvePath(path);
    if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return missing;
    try {
        return md5OfFile(resolved);
    } catch (const CException&) {
        return missing;
    }
}

std::string upper(std::string text) {
    for (char& c : text)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

std::string word(std::string_view text, int index) {
    std::size_t at = 0;
    for (int i = 0;; ++i) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos)
            return std::string();
        const std::size_t end = text.find_first_of(" \t\r\n", at);
        if (i == index)
            return std::string(text.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return std::string();
        at = end;
    }
}

std::string currentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// A digest file fetched from the update server, taken only when a key is present and a
// statement about it in `role` verifies, or when no key is present at all. The accepted
// edition is recorded beside the launcher, so an older one is refused from then on.
bool fetchDigestFile(const UpdateCheckContext& context, const char* serverPath, const char* role,
                     std::string& text) {
    if (!HttpFetch("", context.updateServer, serverPath, text, kMaxDigestFileBytes))
        return false;
    if (!context.updateKey.present())
        return true;
    AcceptedEditions editions(parentFolder(context.programPath));
    StatementExpectation expected;
    expected.role = role;
    expected.scope = kScopeLauncherChannel;
    expected.lowestEdition = editions.lowestFor(role, expected.scope);
    expected.now = secondsNow();
    return acceptSignedDigest(context.updateKey, "http://" + context.updateServer + serverPath,
                              text, expected, editions);
}

// Replaces one catalogue file with the fetched text (up to its first zero byte), all at
// once: a failed write leaves the previous file as it was.
bool writeCatalogueFile(const char* path, const std::string& text) {
    const std::size_t zero = text.find('\0');
    std::string error;
    if (replaceFileContents(resolvePath(path), std::string_view(text).substr(0, zero), &error))
        return true;
    LogWarning("%s", htmlEscape(error).c_str());
    return false;
}

// With a key the signed digest must cover what is installed, or the signature would vouch for
// nothing; without one a wrong download is found at the next start, as it always was.
bool matchesSignedDigest(const std::string& body, const std::string& serverDigest,
                         const char* serverPath) {
    const std::string_view kept = std::string_view(body).substr(0, body.find('\0'));
    if (digestsEqual(GetMD5(kept.data(), kept.size()), serverDigest))
        return true;
    LogWarning("下载的文件与已签名的校验值不符：%s", serverPath);
    return false;
}

// One catalogue file: fetched and replaced when the server's digest differs from ours.
bool refreshFile(const UpdateCheckContext& context, LauncherCore& core,
                 const std::string& localDigest, const std::string& serverDigest,
                 const char* localPath, const char* serverPath, const char* currentText,
                 const char* writeText) {
    if (digestsEqual(localDigest, serverDigest)) {
        LogInfo("%s", currentText);
        return true;
    }
    std::string body;
    if (!HttpFetch("", context.updateServer, serverPath, body, kMaxCatalogueFileBytes) ||
        (context.updateKey.present() && !matchesSignedDigest(body, serverDigest, serverPath))) {
        return false;
    }
    LogInfo("%s", writeText);
    if (!writeCatalogueFile(localPath, body))
        return false;
    core.ResetSelection();
    return true;
}

} // namespace

std::string updateServerSetting(const CIniFile& settings) {
    std::string host = settings.GetString("Launcher", "UpdateServer", "");
    const std::size_t begin = host.find_first_not_of(" \t");
    const std::size_t end = host.find_last_not_of(" \t");
    host = begin == std::string::npos ? std::string() : host.substr(begin, end - begin + 1);
    return host.empty() ? std::string(ORBEN_DEFAULT_UPDATE_SERVER) : host;
}

void statusStep(ProgressView& view, const char* text, int percent) {
    view.setLine(ProgressView::Line::Status, text);
    view.setBar(ProgressView::Bar::Overall, percent);
    LogInfo("%s", text);
}

std::optional<LauncherStop> CheckLauncherUpdate(const UpdateCheckContext& context,
                                                ProgressView& view) {
    statusStep(view, "正在计算文件更新信息……", 10);
    // An unreadable program file gives no digest, which differs from any published one: the
    // update then puts a readable launcher in place. It is computed while the server is
    // asked for the published one: both stand between the player and the wizard.
    std::future<std::string> ownDigest = std::async(
        std::launch::async, [path = context.programPath] { return digestOfFileOr(path, ""); });

    statusStep(view, "正在检查更新……", 30);
    std::string digestText;
    if (!fetchDigestFile(context, launcherTreePath(kLauncherDigestName).c_str(), kRoleLauncher,
                         digestText))
        return failWith("更新检查失败！", "更新检查失败！");
    const std::string serverDigest = readSingleDigest(digestText, DigestFileReader::Launcher);
    if (digestsEqual(ownDigest.get(), serverDigest)) {
        LogInfo("经检查不需要进行更新。");
        return std::nullopt;
    }

    statusStep(view, "正在获取更新文件信息……", 40);
    std::string urlText;
    if (!HttpFetch("", context.updateServer, launcherTreePath(kLauncherUrlName), urlText,
                   kMaxDigestFileBytes))
        return failWith("无法获取更新信息！", "无法获取更新信息！");

    // Started by its full path: a program search could find another Relauncher first.
    const std::string relauncherPath = currentFolder() + "/" + kRelauncherFileName;
    WriteResourceToFile(kResourceRelauncher, relauncherPath);

    const std::string commandLine = quoteCommandLineArgument(relauncherPath) + " " +
                                    std::to_string(context.processId) + " " +
                                    quoteCommandLineArgument(barredToken(word(urlText, 0))) + " " +
                                    quoteCommandLineArgument(barredToken(context.programPath)) +
                                    " " + quoteCommandLineArgument(word(urlText, 1)) + " " +
                                    quoteCommandLineArgument(upper(serverDigest));
    if (!Process::start(commandLine))
        return LauncherStop{
            0, FlowFailure{"启动更新程序失败！", "您的程序不完整，无法继续进行更新！"}};
    LogInfo("开始更新，程序结束。");
    return LauncherStop{0, std::nullopt};
}

std::optional<LauncherStop> RefreshCatalogue(const UpdateCheckContext& context, LauncherCore& core,
                                             ProgressView& view) {
    LogInfo("检查XML目录。");
    const std::string folder = resolvePath("XML");
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        mkdir(folder.c_str(), 0777);

    statusStep(view, "正在检查XML列表更新……", 70);
    LogInfo("计算游戏列表XML。");
    const std::string gameDigest = digestOfFileOr(kGameListPath, "");
    LogInfo("计算地区列表XML。");
    const std::string regionDigest = digestOfFileOr(kRegionListPath, "0");

    LogInfo("检查XML列表是否有更新。");
    std::string digestText;
    if (!fetchDigestFile(context, kXmlDigestPath, kRoleCatalogue, digestText))
        return failWith("XML列表更新检查失败！", "XML列表更新检查失败");
    const XmlDigests server = readXmlDigests(digestText);

    statusStep(view, "正在获取游戏列表更新……", 80);
    if (!refreshFile(context, core, gameDigest, server.gameList, kGameListPath, kServerGameListPath,
                     "经检查游戏列表不需要进行更新。", "将游戏列表更新写入文件。"))
        return catalogueFetchFailed();

    statusStep(view, "正在获取地区列表更新……", 90);
    if (!refreshFile(context, core, regionDigest, server.regionList, kRegionListPath,
                     kServerRegionListPath, "经检查区域不需要进行更新。",
                     "将地区列表更新写入文件。"))
        return catalogueFetchFailed();
    return std::nullopt;
}

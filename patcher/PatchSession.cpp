/*
 * Builds the paths of a run, for game files and for temporary ones. The temporary folder and
 * prefix have to be set before any temporary name is made, because removeTemporaryFiles later
 * finds the files by that same prefix.
 */
#include "patcher/PatchSession.h"

#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "platform/Path.h"
#include "platform/PrivateFolder.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kFolderTagLength = 12;

} // namespace

void PatchSession::useTemporaryFolder(const std::string& folder) {
    tempFolder = folder;
    char resolved[PATH_MAX];
    // Resolved first, so that "." and the full path of one folder give the same tag; if that
    // fails, the path is used as given.
    const std::string absolute = ::realpath(gameFolder.c_str(), resolved) ? resolved : gameFolder;
    tempPrefix =
        "orben-" + GetMD5(absolute.data(), absolute.size()).substr(0, kFolderTagLength) + "-";
}

void PatchSession::usePrivateTemporaryFolder() {
    std::string warning;
    useTemporaryFolder(privateTempFolder(&warning));
    if (!warning.empty())
        LogWarning("%s", htmlEscape(warning).c_str());
}

std::string PatchSession::gamePath(const std::string& path, const std::string& name) const {
    std::string joined = gameFolder + "/";
    if (!path.empty())
        joined += path + "/";
    return resolvePath(joined + name);
}

std::string PatchSession::tempPath(const std::string& name, const std::string& ending) const {
    std::string fileName = tempPrefix + name + ending;
    // Only the name is replaced; the ending stays whole, so a partial download is still recognised
    // by it. With the 19-byte prefix, name and ending may take 236 bytes together.
    if (fileName.size() > kMaxFileNameBytes)
        fileName = tempPrefix + GetMD5(name.data(), name.size()) + ending;
    return tempFolder + fileName;
}

std::string PatchSession::resumablePath(const std::string& name, const std::string& folder,
                                        const std::string& identity,
                                        const std::string& kind) const {
    // Lower case makes the same digest give the same file name however its letters were written.
    std::string lower = identity;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string folderTag = GetMD5(folder.data(), folder.size()).substr(0, 8);
    return tempPath(name, "." + lower + "-" + folderTag + kind + kResumableEnding);
}

void PatchSession::removeTemporaryFiles(bool keepResumable) const {
    // Without a prefix the pattern would be "*" and match other programs' files in the folder.
    if (tempPrefix.empty())
        return;
    for (const FoundFile& file : listMatching(tempFolder + tempPrefix + "*")) {
        if (!file.isFolder && !(keepResumable && file.name.ends_with(kResumableEnding)))
            ::unlink(file.fullPath.c_str());
    }
}

/*
 * Creates nested folders and deletes files by wildcard, ignoring the result of each system call.
 */
#include "patcher/FolderOps.h"

#include "platform/Path.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void EnsureFolderPath(const std::string& baseFolder, const std::string& path) {
    const std::string base = baseFolder + "/";
    if (isFolder(resolvePath(base + path)))
        return;
    std::string level;
    // Runs one step past the end so that the last level is made too: "a\b" makes "a" at the
    // separator and "a/b" at i == 3. A leading separator leaves the level empty, which is skipped.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!level.empty())
                ::mkdir(resolvePath(base + level).c_str(), 0777);
            if (i == path.size())
                break;
        }
        level += path[i] == '\\' ? '/' : path[i];
    }
}

void DeleteMatchingFiles(const std::string& pattern) {
    for (const FoundFile& found : listMatching(pattern)) {
        if (!found.isFolder)
            std::remove(found.fullPath.c_str());
    }
}

#include "patcher/PatchSession.h"

#include "patcher/DigestPrefetcher.h"
#include "patcher/FileDigest.h"
#include "platform/Path.h"

std::string PatchSession::gamePath(const std::string& path, const std::string& name) const {
    std::string joined = gameFolder + "/";
    if (!path.empty())
        joined += path + "/";
    return resolvePath(joined + name);
}

std::string PatchSession::tempPath(const std::string& name, const char* ending) const {
    return tempFolder + name + ending;
}

std::string PatchSession::digestOf(const std::string& path) const {
    return prefetcher ? prefetcher->digestOf(path) : DigestOfFile(path);
}

void PatchSession::gameFolderChanged() const {
    if (prefetcher)
        prefetcher->forget();
}

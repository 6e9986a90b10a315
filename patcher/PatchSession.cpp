#include "patcher/PatchSession.h"

#include "common/Md5.h"
#include "patcher/DigestPrefetcher.h"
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
    return prefetcher ? prefetcher->digestOf(path) : md5OfFile(path);
}

void PatchSession::gameFolderChanged() const {
    if (prefetcher)
        prefetcher->forget();
}

#include "platform/PrivateFolder.h"

#include "platform/FileHandle.h"
#include "platform/Path.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateMode = 0700;

// $XDG_CACHE_HOME when it is an absolute path, as the XDG rules ask, else ~/.cache.
std::string cacheHome() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache";
    return std::string();
}

// Creates the missing folders of `path` with owner-only access.
bool makeFolders(const std::string& path, std::string* problem) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
            if (problem)
                *problem = "cannot create " + part + ": " + errnoText(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

} // namespace

bool isPrivateFolder(const std::string& folder, std::string* problem) {
    const auto fail = [problem, &folder](const std::string& why) {
        if (problem)
            *problem = folder + " " + why;
        return false;
    };
    // Opened without following a link, and then checked through the descriptor, so the
    // folder checked is the folder narrowed.
    const FileHandle handle(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle)
        return fail(errno == ELOOP || errno == ENOTDIR ? "is not a folder (a link or a file)"
                                                       : "cannot be opened: " + errnoText(errno));
    struct stat info {};
    if (::fstat(handle.fd(), &info) != 0)
        return fail("cannot be examined: " + errnoText(errno));
    if (info.st_uid != ::geteuid())
        return fail("belongs to another user");
    if ((info.st_mode & 077) != 0 && ::fchmod(handle.fd(), kPrivateMode) != 0)
        return fail("is open to other users and cannot be narrowed: " + errnoText(errno));
    return true;
}

std::string privateTempFolder(std::string* warning) {
    std::string problem = "has no home folder ($HOME) to keep temporary files in";
    const std::string base = cacheHome();
    if (!base.empty()) {
        const std::string folder = base + "/" + kPrivateFolderName;
        if (makeFolders(folder, &problem) && isPrivateFolder(folder, &problem))
            return folder + "/";
    }
    // mkdtemp makes an owner-only folder under a name nobody can guess beforehand.
    std::string pattern = tempFolder() + kPrivateFolderName + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        if (warning)
            *warning =
                problem + "; cannot create a folder in " + tempFolder() + ": " + errnoText(errno);
        return std::string();
    }
    if (warning)
        *warning = problem + "; using " + name.data() + " for this run";
    return withSlash(name.data());
}

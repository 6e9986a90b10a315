#include "platform/PrivateFolder.h"

#include "platform/FileHandle.h"
#include "platform/Path.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateMode = 0700;
// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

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

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    return folder;
}

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// The names of `path` in order; empty names (from "//" or a trailing "/") are left out.
std::deque<std::string> namesOf(const std::string& path) {
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names)
        path += "/" + name;
    return path.empty() ? "/" : path;
}

std::string readLinkAt(int folder, const std::string& name) {
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::string();
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The stand-in folders this process made, removed when it ends. Fixed storage written before
// it is counted, because a signal handler reads it.
constexpr int kMaxStandIns = 16;
constexpr std::size_t kStandInPathBytes = 4096;
char g_standIns[kMaxStandIns][kStandInPathBytes];
std::atomic<int> g_standInCount{0};
std::mutex g_standInMutex;
// The process that made each: a child forked from it that ends before it starts another
// program (or is signalled meanwhile) must not take them away from its parent.
pid_t g_standInOwners[kMaxStandIns];

// Only system calls, so that a signal handler may run it: the files in the folder, then the
// folder. A stand-in holds files only.
void removeStandIn(const char* path) {
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        alignas(dirent64) char buffer[4096];
        // Removing entries while reading the folder may hide some from one pass.
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(folder, 0, SEEK_SET);
            long count = 0;
            while ((count = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < count;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* name = entry->d_name;
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                        continue;
                    if (::unlinkat(folder, name, 0) == 0)
                        removed = true;
                }
            }
        }
        ::close(folder);
    }
    ::rmdir(path);
}

void removeStandIns() {
    const pid_t self = ::getpid();
    const int count = g_standInCount.load();
    for (int i = 0; i < count; ++i)
        if (g_standInOwners[i] == self)
            removeStandIn(g_standIns[i]);
}

void removeStandInsAndEnd(int signal) {
    removeStandIns();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

// Called with g_standInMutex held. Signals whose handling the program left to the system
// end it: for those the stand-ins are removed first.
void removeAtEnd(const std::string& folder) {
    const int index = g_standInCount.load();
    if (index >= kMaxStandIns || folder.size() >= kStandInPathBytes)
        return;
    std::memcpy(g_standIns[index], folder.c_str(), folder.size() + 1);
    g_standInOwners[index] = ::getpid();
    g_standInCount.store(index + 1);
    if (index > 0)
        return;
    std::atexit(removeStandIns);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction removing {};
        removing.sa_handler = removeStandInsAndEnd;
        ::sigemptyset(&removing.sa_mask);
        ::sigaction(signal, &removing, nullptr);
    }
}

// A stand-in this process made earlier in the same temporary folder, while it is still
// there and still this user's.
std::string earlierStandIn(const std::string& prefix) {
    const int count = g_standInCount.load();
    for (int i = 0; i < count; ++i) {
        const std::string folder = g_standIns[i];
        if (g_standInOwners[i] == ::getpid() && folder.starts_with(prefix) &&
            isPrivateFolder(folder) && trustedFolderProblem(folder).empty())
            return folder;
    }
    return std::string();
}

std::string makeStandIn(const std::string& problem, std::string* warning) {
    const std::string prefix = tempFolder() + kPrivateFolderName + "-";
    const std::lock_guard lock(g_standInMutex);
    std::string folder = earlierStandIn(prefix);
    if (folder.empty()) {
        // mkdtemp makes an owner-only folder under a name nobody can guess beforehand.
        std::vector<char> name(prefix.begin(), prefix.end());
        name.insert(name.end(), {'X', 'X', 'X', 'X', 'X', 'X', '\0'});
        if (!::mkdtemp(name.data())) {
            if (warning)
                *warning = problem + "; cannot create a folder in " + tempFolder() + ": " +
                           errnoText(errno);
            return std::string();
        }
        folder = name.data();
        const std::string unsafe = trustedFolderProblem(folder);
        if (!unsafe.empty()) {
            ::rmdir(folder.c_str());
            if (warning)
                *warning = problem + "; cannot use " + tempFolder() + " either: " + unsafe;
            return std::string();
        }
        removeAtEnd(folder);
    }
    if (warning)
        *warning = problem + "; using " + folder + " for this run";
    return withSlash(folder);
}

} // namespace

std::string trustedFolderProblem(const std::string& path, bool create) {
    if (path.empty() || path[0] != '/')
        return path + " is not an absolute path";
    std::deque<std::string> pending = namesOf(path);
    // The folders walked so far, "/" first, each open and checked.
    std::vector<FileHandle> opened;
    std::vector<std::string> names;
    opened.emplace_back(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.back())
        return "/ cannot be opened: " + errnoText(errno);
    int links = 0;
    while (true) {
        struct stat info {};
        if (::fstat(opened.back().fd(), &info) != 0)
            return joined(names) + " cannot be examined: " + errnoText(errno);
        if (!trustedOwner(info.st_uid))
            return joined(names) + " belongs to another user";
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return joined(names) + " may be changed by other users";
        if (pending.empty())
            return std::string();

        // The next folder, checked in the next round.
        while (!pending.empty()) {
            const std::string name = pending.front();
            pending.pop_front();
            if (name == ".")
                continue;
            if (name == "..") {
                if (opened.size() > 1) {
                    opened.pop_back();
                    names.pop_back();
                }
                continue;
            }
            const int parent = opened.back().fd();
            const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            FileHandle next(::openat(parent, name.c_str(), flags));
            if (!next && errno == ENOENT && create) {
                if (::mkdirat(parent, name.c_str(), kPrivateMode) != 0 && errno != EEXIST)
                    return "cannot create " + joined(names) + "/" + name + ": " + errnoText(errno);
                next = FileHandle(::openat(parent, name.c_str(), flags));
            }
            names.push_back(name);
            if (next) {
                opened.push_back(std::move(next));
                break;
            }
            const int error = errno;
            struct stat link {};
            if ((error != ELOOP && error != ENOTDIR) ||
                ::fstatat(parent, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(link.st_mode))
                return joined(names) + (error == ENOTDIR
                                            ? " is not a folder"
                                            : " cannot be opened: " + errnoText(error));
            // A link can be replaced only by whoever may write its folder, checked already,
            // or, in a sticky folder, by its owner.
            if (!trustedOwner(link.st_uid))
                return joined(names) + " is a link that belongs to another user";
            const std::string target = readLinkAt(parent, name);
            names.pop_back();
            if (target.empty() || ++links > kMaxLinks)
                return joined(names) + "/" + name + " is a link that cannot be followed";
            std::deque<std::string> targetNames = namesOf(target);
            pending.insert(pending.begin(), targetNames.begin(), targetNames.end());
            if (target[0] == '/') {
                opened.resize(1);
                names.clear();
            }
        }
    }
}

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
        problem = trustedFolderProblem(folder, true);
        if (problem.empty() && isPrivateFolder(folder, &problem))
            return folder + "/";
    }
    return makeStandIn(problem, warning);
}

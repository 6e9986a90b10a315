#include "platform/Path.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Calls `visit` with every entry of the folder except "." and ".."; a folder that cannot be
// opened has no entries.
template <typename Visit> void forEachEntry(const std::string& folder, Visit visit) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        visit(name);
    }
    closedir(dir);
}

// The entry of `folder` whose name equals `component` without regard to case; when several
// do, the one first in byte order, so the choice does not depend on the folder's order.
std::optional<std::string> findIgnoringCase(const std::string& folder, std::string_view component) {
    std::optional<std::string> found;
    forEachEntry(folder, [&](std::string_view name) {
        if (equalsIgnoringCase(name, component) && (!found || name < *found))
            found = std::string(name);
    });
    return found;
}

// Appends the '/'-separated components of `native` to `result`, each one as it exists or, where
// it does not, as an existing entry that differs only in case.
void appendResolved(std::string& result, std::string_view native, bool& stillExists) {
    std::size_t pos = 0;
    while (pos < native.size()) {
        if (native[pos] == '/') {
            result.push_back('/');
            ++pos;
            continue;
        }
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        const std::string_view component(native.data() + pos, end - pos);
        std::string candidate = result + std::string(component);
        if (stillExists && component != "." && component != ".." && !exists(candidate)) {
            const std::optional<std::string> match = findIgnoringCase(result, component);
            if (match)
                candidate = result + *match;
            else
                stillExists = false; // nothing below a missing component can exist either
        }
        result = std::move(candidate);
        pos = end;
    }
}

// How much of `component`, up to a '\\' or all of it, exists in `folder` as one name; 0 when
// no such part does.
std::size_t literalNameLength(const std::string& folder, std::string_view component) {
    if (component.find('\\') == std::string_view::npos)
        return 0;
    for (std::size_t cut = component.size(); cut != std::string_view::npos && cut > 0;
         cut = component.rfind('\\', cut - 1)) {
        if (exists(folder + std::string(component.substr(0, cut))))
            return cut;
    }
    return 0;
}

} // namespace

std::string toNativeSeparators(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string resolvePath(std::string_view path) {
    std::string result;
    result.reserve(path.size());
    bool stillExists = true;
    // A '\' separates folders, except inside a name that exists with it: a folder of the
    // player's own may hold one (a home folder "/home/a\\b"), and reading it as two folders
    // would lose every file in it.
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(pos, end - pos);
        if (stillExists) {
            const std::size_t literal = literalNameLength(result, component);
            result += component.substr(0, literal);
            component.remove_prefix(literal);
        }
        appendResolved(result, toNativeSeparators(component), stillExists);
        if (end < path.size())
            result.push_back('/');
        pos = end + 1;
    }
    return result;
}

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    // Greedy matching with one back-track point: the last '*' seen takes one more character
    // whenever the rest fails to match.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || asciiLower(pattern[p]) == asciiLower(name[n]))) {
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<FoundFile> listMatching(std::string_view pattern) {
    // Named copies rather than structured bindings: the lambda below captures them.
    const std::size_t separator = pattern.find_last_of("/\\");
    const std::pair<std::string, std::string> parts =
        separator == std::string_view::npos
            ? std::pair<std::string, std::string>{std::string(), std::string(pattern)}
            : std::pair<std::string, std::string>{std::string(pattern.substr(0, separator + 1)),
                                                  std::string(pattern.substr(separator + 1))};
    const auto& folderPart = parts.first;
    const auto& namePattern = parts.second;
    std::vector<FoundFile> found;
    if (namePattern.empty())
        return found;
    const std::string folder = resolvePath(folderPart);
    forEachEntry(folder, [&](std::string_view name) {
        if (!wildcardMatch(namePattern, name))
            return;
        FoundFile file;
        file.name = std::string(name);
        if (folder.empty())
            file.fullPath = file.name;
        else if (folder.back() == '/')
            file.fullPath = folder + file.name;
        else
            file.fullPath = folder + "/" + file.name;
        struct stat info;
        file.isFolder = stat(file.fullPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        found.push_back(std::move(file));
    });
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    return found;
}

std::string parentFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string tempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp/";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

std::string currentExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

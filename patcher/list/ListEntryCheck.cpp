/*
 * Decides whether a list entry may be applied by running a fixed series of tests and returning the
 * first problem found. Missing and overlong values are refused first, then names and paths that
 * could leave their folder, then entries that touch the edition record, and last a malformed
 * digest. The order matters: the edition test relies on paths with ".." having been refused
 * already.
 */
#include "patcher/list/ListEntryCheck.h"

#include "common/AcceptedEditions.h"
#include "platform/Path.h"

#include <cctype>

namespace {

constexpr std::size_t maxValueLength = 255;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Digits of either case pass. The cast is needed because isxdigit is undefined for negative char
// values.
bool isDigest(std::string_view text) {
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "", ".", "./." and the like: the game folder itself.
bool isGameFolderItself(std::string_view path) {
    for (char c : path)
        if (c != '.' && !isSeparator(c))
            return false;
    // Only dots and separators are left here: "./." is the folder itself, while ".." is its parent
    // and "..." an ordinary name.
    return path.find("..") == std::string_view::npos;
}

// The Patcher's record of accepted editions lies in the game folder; no list may write,
// extend or delete it, or an older edition could be slipped in after it.
bool touchesEditionRecord(const ListEntry& entry) {
    if (!isGameFolderItself(entry.path))
        return false;
    // Names may hold wildcards, so a plain comparison would miss a pattern that covers the
    // record's file.
    return wildcardMatch(entry.name, kAcceptedEditionsFileName) ||
           (!entry.old_name.empty() && wildcardMatch(entry.old_name, kAcceptedEditionsFileName));
}

ListEntryProblem problem(ListEntryProblem::Kind kind, const char* field, const std::string& value) {
    return {kind, std::string(field) + ":" + value};
}

} // namespace

bool isSafeRelativePath(std::string_view path) {
    if (path.find(':') != std::string_view::npos) // drive forms ("C:", "C:x") and streams
        return false;
    if (!path.empty() && isSeparator(path.front()))
        return false;
    std::size_t start = 0;
    // Walks the parts between separators; only a whole part equal to ".." fails, so "a/../b" is
    // refused at its second part and "..a" passes. An empty part, as in "a//b" or after a last
    // separator, is accepted.
    while (start <= path.size()) {
        std::size_t stop = start;
        while (stop < path.size() && !isSeparator(path[stop]))
            ++stop;
        if (path.substr(start, stop - start) == "..")
            return false;
        start = stop + 1;
    }
    return true;
}

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (isSeparator(c) || c == ':')
            return false;
    return true;
}

ListEntryProblem checkListEntry(const ListEntry& entry) {
    using Kind = ListEntryProblem::Kind;
    // "create" works without an old name, but one that is given still has to pass the length and
    // name tests below.
    const bool needsOldName = entry.action == "append" || entry.action == "replaceto";

    if (entry.name.empty())
        return problem(Kind::Invalid, "name", entry.name);
    if (needsOldName && entry.old_name.empty())
        return problem(Kind::Invalid, "old_name", entry.old_name);
    // Lengths are counted in bytes, not characters: 255 pass, 256 do not.
    if (entry.name.size() > maxValueLength)
        return problem(Kind::Invalid, "name", entry.name);
    if (entry.old_name.size() > maxValueLength)
        return problem(Kind::Invalid, "old_name", entry.old_name);
    if (entry.path.size() > maxValueLength)
        return problem(Kind::Invalid, "path", entry.path);

    if (!isSafeFileName(entry.name))
        return problem(Kind::Unsafe, "name", entry.name);
    if (!entry.old_name.empty() && !isSafeFileName(entry.old_name))
        return problem(Kind::Unsafe, "old_name", entry.old_name);
    if (!isSafeRelativePath(entry.path))
        return problem(Kind::Unsafe, "path", entry.path);
    // The request goes out with the list's own bytes: they must stay in place as well.
    if (!entry.serverName.empty() && !isSafeFileName(entry.serverName))
        return problem(Kind::Unsafe, "name", entry.serverName);
    // Needs no test for empty, unlike serverName above: an empty path is accepted, but an empty
    // name would be refused.
    if (!isSafeRelativePath(entry.serverPath))
        return problem(Kind::Unsafe, "path", entry.serverPath);

    if (touchesEditionRecord(entry))
        return problem(Kind::Unsafe, "name", entry.name + " " + entry.old_name);

    if (!isDigest(entry.md5))
        return problem(Kind::Invalid, "md5", entry.md5);
    return {};
}

/*
 * Judges names by their text alone, component by component, without looking at the disk.
 */
#include "launcher/core/FolderNames.h"

bool isNameInsideFolder(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    std::size_t start = 0;
    // The "<=" catches a trailing separator: for "bin/" start reaches 4, the size, and the empty
    // last part is refused.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

bool isPlainFileName(std::string_view name) {
    return isNameInsideFolder(name) && name.find_first_of("/\\") == std::string_view::npos;
}

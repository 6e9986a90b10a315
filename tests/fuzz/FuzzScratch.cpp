#include "tests/fuzz/FuzzInput.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string>& scratchFolders() {
    static std::vector<std::string> folders;
    return folders;
}

void removeScratchFolders() {
    for (const std::string& folder : scratchFolders()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace

std::string fuzzScratchFolder(const char* name) {
    // Every write is flushed to the disk; in memory that costs nothing, which matters at
    // thousands of inputs a second.
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp                                 ? tmp
                             : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                         : "/tmp";
    std::string pattern = base + "/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    if (scratchFolders().empty())
        std::atexit(removeScratchFolders);
    scratchFolders().push_back(pattern);
    return pattern;
}

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

struct PatchPublishResult {
    std::size_t entries = 0;
    std::vector<std::string> skipped; // game files left out, each with the reason
};

// Turns a complete game folder into the patch server's tree below OUT_DIR/gm50: one packed
// "NAME.bz2" per file at the file's own relative path, the update list "Update.TXT" with a
// create entry for each file, and "update_md5.dat" with the list's digest. The list and its
// digest are written last, so a patcher reading the tree meanwhile sees either the old list
// or a new one whose files are all in place. Throws PublishError (before writing anything)
// when a file name cannot travel in the list or in a URL.
PatchPublishResult publishPatch(const std::filesystem::path& gameDir,
                                const std::filesystem::path& outDir);

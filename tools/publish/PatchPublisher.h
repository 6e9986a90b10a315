#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct PatchPublishOptions {
    // Older editions' game folders: players who have one of their files get a delta to the
    // new file instead of the whole packed file (common/DeltaIndex.h).
    std::vector<std::filesystem::path> deltaFrom;
    // Called once the index of deltas is in place and before the update list's digest is
    // written, so that its signature is there before any patcher can be pointed at it.
    std::function<void(const std::filesystem::path& index)> onDeltaIndex;
};

struct PatchPublishResult {
    std::size_t entries = 0;
    std::size_t deltas = 0;
    std::vector<std::string> skipped; // game files left out, each with the reason
};

// Turns a complete game folder into the patch server's tree below OUT_DIR/gm50: one packed
// "NAME.bz2" per file at the file's own relative path, the update list "Update.TXT" with a
// create entry for each file, and "update_md5.dat" with the list's digest. The list and its
// digest are written last, so a patcher reading the tree meanwhile sees either the old list
// or a new one whose files are all in place. With older editions given, the deltas from
// their files and the index of them ("deltas.txt") come before the list; without, an index
// left by an earlier run is removed. Throws PublishError (before writing anything) when a file name
// cannot travel in the list or in a URL, or an older edition's folder does not exist.
PatchPublishResult publishPatch(const std::filesystem::path& gameDir,
                                const std::filesystem::path& outDir,
                                const PatchPublishOptions& options = {});

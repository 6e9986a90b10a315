#pragma once

#include "common/ProgressView.h"
#include "common/UpdateSignature.h"

class DigestPrefetcher;

#include <string>

// What every step of one update run shares: where the patch server is, the game folder the
// list's paths are relative to, the temporary folder for packed downloads, and the window.
struct PatchSession {
    PatchSession(std::string host, ProgressView& view, std::string gameFolder = ".")
        : host(std::move(host)), gameFolder(std::move(gameFolder)), view(view) {}

    std::string host;
    std::string gameFolder;
    std::string tempFolder; // ends with a folder separator; set by PatchWorker when empty
    ProgressView& view;
    DigestPrefetcher* prefetcher = nullptr; // digests files ahead when set
    // With a key present "update_md5.dat" must carry a valid signature; it vouches for the
    // list and, through the list's digests, for every game file.
    UpdateKey updateKey;

    // The digest of a game file, computed ahead when possible; throws like md5OfFile.
    std::string digestOf(const std::string& path) const;
    // Called after every change to the game folder, so that no digest from before is used.
    void gameFolderChanged() const;

    // The game file or pattern `path`/`name` (the game folder itself for an empty path),
    // with letter case matched to what exists.
    std::string gamePath(const std::string& path, const std::string& name) const;
    // `name` + `ending` inside the temporary folder.
    std::string tempPath(const std::string& name, const char* ending) const;
};

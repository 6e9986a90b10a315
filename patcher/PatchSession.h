#pragma once

#include "common/ProgressView.h"
#include "common/UpdateSignature.h"

class EarlyRequests;

#include <stop_token>
#include <string>

// The settings of one update run, fixed before it starts, which every step shares: where the
// patch server is, the game folder the list's paths are relative to, the temporary folder for
// packed downloads, and the window; and the run's one stop. The helpers that work during the
// run belong to the run itself (patcher/PatchRun.h).
struct PatchSession {
    PatchSession(std::string host, ProgressView& view, std::string gameFolder = ".",
                 std::string tempFolder = {})
        : host(std::move(host)), gameFolder(std::move(gameFolder)),
          tempFolder(std::move(tempFolder)), view(view) {}

    std::string host;
    std::string gameFolder;
    std::string tempFolder; // ends with a folder separator; set by PatchWorker when empty
    // Starts every temporary file name of this game, so that two games patched at once never
    // share a file and a run can find its own leftovers. Empty: names are used as they are.
    std::string tempPrefix;
    ProgressView& view;
    // The requests sent as the program started (before the window), when it sent them.
    EarlyRequests* early = nullptr;
    // Every game file is read, whatever earlier runs recorded (--verify).
    bool fullCheck = false;
    // The one stop of a run, requested by the window's thread when the player quits: every
    // transfer, rebuild and wait of the helpers learns of it, and no new temporary file is
    // made.
    std::stop_source stop;
    // With a key present "update_md5.dat" must carry a valid statement for this game; it
    // vouches for the list and, through the list's digests, for every game file.
    UpdateKey updateKey;
    // The game's code as the launcher names it (GAME:CODE); empty when not told, and then the
    // game of the first signed list accepted in this folder is kept.
    std::string gameCode;

    // Sets the temporary folder and the name prefix that belongs to this game folder.
    void useTemporaryFolder(const std::string& folder);
    // The same with the player's private folder (platform/PrivateFolder.h); when a stand-in
    // serves instead, the log says why. An empty folder is left when none can be made.
    void usePrivateTemporaryFolder();

    // The game file or pattern `path`/`name` (the game folder itself for an empty path),
    // with letter case matched to what exists.
    std::string gamePath(const std::string& path, const std::string& name) const;
    // `name` + `ending` inside the temporary folder, behind this game's prefix. A name too
    // long for the file system is replaced by its digest.
    std::string tempPath(const std::string& name, const std::string& ending) const;
    // A partial download that a later run may continue: `name` tagged with what it is a
    // part of (`identity`: digests, a size) and with the list folder `folder` it belongs to,
    // so that only this very download is ever continued and the same file listed in two
    // folders has two parts; `kind` sets one sort of download apart (".delta").
    std::string resumablePath(const std::string& name, const std::string& folder,
                              const std::string& identity, const std::string& kind = {}) const;
    // Removes this game's files from the temporary folder; partial downloads kept for the
    // next run stay when `keepResumable` is set.
    void removeTemporaryFiles(bool keepResumable) const;
};

// The ending of a partial download that a later run may continue.
inline constexpr const char* kResumableEnding = ".part";

#pragma once

#include <string>

// Temporary and resumable files of the Patcher and the Relauncher live in a folder of the
// player's own: $XDG_CACHE_HOME/orben-launcher/ (default ~/.cache/orben-launcher/), mode
// 0700, owned by the player. In a folder other users can write (the shared /tmp) a
// predictable name lets any of them plant a file or link under it, which blocks the
// player's updates for good or slips bytes into a download.
inline constexpr char kPrivateFolderName[] = "orben-launcher";

// The player's folder, created when missing, checked before use, ending with "/". When it
// cannot be made or is not the player's alone (another owner, a link, not a folder), a fresh
// folder with an unpredictable name in $TMPDIR stands in for this run, and `warning` says
// why; resumable parts then do not outlive the run. Empty only when not even that can be
// made (`warning` says why).
std::string privateTempFolder(std::string* warning = nullptr);

// Whether `folder` is a real folder (not a link) that belongs to this user and that no other
// user may enter; `problem` says what is wrong. A folder of the user's own with wider
// permissions is narrowed to 0700 and passes.
bool isPrivateFolder(const std::string& folder, std::string* problem = nullptr);

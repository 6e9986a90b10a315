#pragma once

#include <string>

// Temporary and resumable files of the Patcher and the Relauncher live in a folder of the
// player's own: $XDG_CACHE_HOME/orben-launcher/ (default ~/.cache/orben-launcher/), mode
// 0700, owned by the player. In a folder other users can write (the shared /tmp) a
// predictable name lets any of them plant a file or link under it, which blocks the
// player's updates for good or slips bytes into a download.
inline constexpr char kPrivateFolderName[] = "orben-launcher";

// The player's folder, created when missing, checked before use, ending with "/". Every
// folder on its way from "/" is checked too (trustedFolderProblem): a folder above it that
// another user owns or may write, say an XDG_CACHE_HOME someone else made in advance, would
// let that user swap what lies below it after the check. When it cannot be made or is not
// the player's alone, a fresh folder with an unpredictable name in $TMPDIR stands in for
// this run, and `warning` says why; resumable parts then do not outlive the run, and the
// stand-in itself is removed when the process ends (by returning from main, exit() or
// SIGTERM). Empty only when not even that can be made (`warning` says why).
std::string privateTempFolder(std::string* warning = nullptr);

// Whether `folder` is a real folder (not a link) that belongs to this user and that no other
// user may enter; `problem` says what is wrong. A folder of the user's own with wider
// permissions is narrowed to 0700 and passes.
bool isPrivateFolder(const std::string& folder, std::string* problem = nullptr);

// What lets another user change what `path` names, or empty when nobody but this user and
// root can: the path is walked from "/" one name at a time without following links blindly
// (openat with O_NOFOLLOW); each folder must belong to root or this user and be writable by
// nobody else unless it is sticky (like /tmp, where only an entry's owner may move it), and
// a link is followed only when it belongs to root or this user. With `create`, missing
// folders are made with mode 0700 on the way.
std::string trustedFolderProblem(const std::string& path, bool create = false);

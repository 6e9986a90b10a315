#pragma once

#include "platform/AtomicFile.h"

#include <string>

// How putting a checked file in place ended.
enum class InstallOutcome {
    Installed,
    WrongDigest, // the bytes read are not the ones announced: nothing was changed
    Failed,      // reading or writing failed: nothing was changed; `error` says what
};

// Puts the file open as `fd`, whose bytes were digested as they were written, in place of
// `target`, all at once or not at all (platform/AtomicFile.h), and never by looking its name
// up again: a file swapped under that name after the check is not what gets installed. The
// open file itself is linked into place when it can be (linkOpenFileOver), which costs no
// copy; otherwise (the temporary folder on another file system, no /proc) it is copied
// beside the target with installCopyOfOpenFile. `error` is set for every outcome but
// Installed.
InstallOutcome installOpenFile(int fd, const std::string& expectedDigest, const std::string& target,
                               const AtomicFileOptions& options, std::string* error);

// The copy alone: `fd` is read from its start and digested while it is copied beside
// `target`, and the copy replaces the target only when its MD5 is `expectedDigest`.
InstallOutcome installCopyOfOpenFile(int fd, const std::string& expectedDigest,
                                     const std::string& target, const AtomicFileOptions& options,
                                     std::string* error);

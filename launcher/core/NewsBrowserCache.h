#pragma once

#include <string>
#include <string_view>

// The launcher carries its news browser program inside its one file, so that a launcher
// copied alone, or replaced by a self-update, always has the browser of its own build. A
// program can only be started from a file: it is written into the player's private cache
// folder (platform/PrivateFolder.h) under a name made of its SHA-256, and the file's bytes
// are checked against that digest before every start, so a damaged or planted file is
// replaced and never run.

// The browser program ready to start, or empty with `problem` saying why (nothing embedded,
// the folder or the file could not be made).
std::string preparedNewsBrowser(std::string* problem);

// The same for given program bytes, in `folder` (ending with "/"): tests and the above.
std::string prepareNewsBrowserFile(std::string_view bytes, const std::string& folder,
                                   std::string* problem);

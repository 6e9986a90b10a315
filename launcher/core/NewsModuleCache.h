#pragma once

#include <string>
#include <string_view>

// The launcher carries its news browser module inside its one file, so that a launcher
// copied alone, or replaced by a self-update, always has the module of its own build. A
// module can only be loaded from a file: it is written into the player's private cache
// folder (platform/PrivateFolder.h) under a name made of its SHA-256, and the file's bytes
// are checked against that digest before every load, so a damaged or planted file is
// replaced and never loaded.

// The module file ready to load, or empty with `problem` saying why (nothing embedded, the
// folder or the file could not be made).
std::string preparedNewsModule(std::string* problem);

// The same for given module bytes, in `folder` (ending with "/"): tests and the above.
std::string prepareModuleFile(std::string_view bytes, const std::string& folder,
                              std::string* problem);

#pragma once

#include "platform/FileHandle.h"

// The launcher carries its news browser program inside its one file, so that a launcher
// copied alone, or replaced by a self-update, always has the browser of its own build. It is
// started from a sealed memory file (platform/SealedProgram.h) holding the bytes built in:
// never from a file on disk, which another user or a damaged cache could swap between its
// check and its start, and nothing is left behind when the launcher ends.

// The browser program ready to start, or not open with `problem` saying why (nothing built
// in, or no memory file can be made).
FileHandle preparedNewsBrowser(std::string* problem);

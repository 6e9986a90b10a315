#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

// Replaces a file's contents all at once: the bytes go to a new file beside it, are flushed
// to the disk, and the new file is renamed over the old one, so a reader or a crash sees the
// old contents or the new ones, never a mix. An existing file keeps its permission bits; a
// new one gets `newFileMode`. Throws std::runtime_error naming the step and the file; the
// old file is then untouched.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         mode_t newFileMode);

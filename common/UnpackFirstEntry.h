#pragma once

#include "platform/FileHandle.h"

#include <cstdint>
#include <functional>
#include <string>

// The one "unpack a downloaded package" step: the first entry of the ZIP archive `archive`
// is written to a new file `target` (an entry already there is removed first; the file is
// created exclusively with mode 0600), its MD5 computed on the way, and the entry's CRC-32
// checked at the end. An entry that unpacks to more than `maxBytes` (when not 0) fails as
// soon as it does, so a small archive cannot fill the disk. `mayHold`, when set, is asked
// before each piece is written whether the target may grow to that many bytes; a no stops
// the unpacking as a failure. On failure `target` is gone. On success the file is handed
// back still open, so that a caller can use the very bytes the digest was computed over
// whatever happens to the name.
struct UnpackResult {
    bool ok = false;
    std::string digest; // MD5 of the unpacked bytes, lower-case hexadecimal
    std::string error;  // what failed, for a log line
    FileHandle file;    // on success: `target`, open for reading and writing
};

using UnpackAllowance = std::function<bool(std::uint64_t targetBytes)>;
UnpackResult unpackFirstEntry(const std::string& archive, const std::string& target,
                              std::uint64_t maxBytes = 0, const UnpackAllowance& mayHold = {});

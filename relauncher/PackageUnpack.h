#pragma once

#include <string>

// Writes the content of the first entry of the ZIP archive `packagePath` to a fresh file
// `targetPath`, checking the entry's CRC-32. On failure the target is removed and `error`
// (if given) says what went wrong.
bool unpackFirstEntry(const std::string& packagePath, const std::string& targetPath,
                      std::string* error = nullptr);

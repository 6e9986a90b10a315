#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Packs `source` as the only entry, named `entryName`, of a deflated ZIP archive written
// atomically to `archive`. Returns the archive's size in bytes.
std::uint64_t writePackedFile(const std::filesystem::path& source, const std::string& entryName,
                              const std::filesystem::path& archive);

// The MD5 digest of a file as 32 lower-case hexadecimal characters.
std::string digestOfFile(const std::filesystem::path& path);

#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Whole-file reads, for the small text files the layer keeps (INI files, the registry hive).
// Writes go through platform/AtomicFile.h.

// The file's bytes; nothing when it cannot be read (`error` then holds errno, ENOENT for a
// missing file).
std::optional<std::string> readFileContents(const std::string& path, int* error = nullptr);

// The same for a record that must be the program's own: a plain file reached without
// following a link under its name (O_NOFOLLOW), of at most `maxBytes`. A link, a folder or a
// larger file gives nothing (`error` ELOOP, EISDIR or EFBIG).
std::optional<std::string> readOwnRecord(const std::string& path, std::uint64_t maxBytes,
                                         int* error = nullptr);

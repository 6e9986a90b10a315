#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and all-or-nothing replacement, for the small text files the layer keeps
// (INI files, the registry hive).

// The file's bytes; nothing when it cannot be read (`error` then holds errno, ENOENT for a
// missing file).
std::optional<std::string> readFileContents(const std::string& path, int* error = nullptr);

// Writes the bytes to a new file beside `path` and renames it into place, so readers see
// the old or the new contents, never a mix. An existing file keeps its permissions. False
// (old file untouched) when any step fails.
bool replaceFileContents(const std::string& path, std::string_view bytes);

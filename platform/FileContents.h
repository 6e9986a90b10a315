#pragma once

#include <optional>
#include <string>

// Whole-file reads, for the small text files the layer keeps (INI files, the registry hive).
// Writes go through platform/AtomicFile.h.

// The file's bytes; nothing when it cannot be read (`error` then holds errno, ENOENT for a
// missing file).
std::optional<std::string> readFileContents(const std::string& path, int* error = nullptr);

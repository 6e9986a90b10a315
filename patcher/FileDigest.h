#pragma once

#include <string>

// The MD5 text of a file's content; CFileException when it cannot be opened or read. Reads
// through a large buffer: an up-to-date game folder is digested whole at every run.
std::string DigestOfFile(const std::string& path);

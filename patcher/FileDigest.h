#pragma once

#include <string>

// The MD5 text of a file's content (the same text GetMD5 gives); CFileException when it
// cannot be opened or read. An up-to-date game folder is digested whole at every run, so
// this reads in large pieces.
std::string DigestOfFile(const std::string& path);

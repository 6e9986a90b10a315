#pragma once

#include <cstdio>
#include <string>

// Opens `path` for binary writing as a new file only this user can read: an existing entry
// of that name is removed first, and the file is created exclusively, so a link planted under
// the name in a shared temporary folder is never followed. Nothing when it cannot be created.
std::FILE* createFreshFile(const std::string& path);

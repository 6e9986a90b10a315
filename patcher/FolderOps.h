#pragma once

#include <string>

// Creates every level of `path` ("a/b/c": a, then a/b, then a/b/c) below `baseFolder`.
// Levels that exist stay as they are; failures are ignored (the copy that follows reports).
void EnsureFolderPath(const std::string& baseFolder, const std::string& path);

// Deletes the plain files matching a wildcard pattern ("bin/sub/Data_*.bin") in the folder
// the pattern names; folders are left alone and failures are ignored.
void DeleteMatchingFiles(const std::string& pattern);

#pragma once

#include <string>
#include <string_view>
#include <vector>

// Paths arrive in Windows form ("..\XML\GameList.xml", ".\Bin\anime*.bin"). Both '\' and '/'
// separate folders, and names are looked up without regard to letter case, as on the
// original file system.

// '\' becomes '/'; nothing else changes.
std::string toNativeSeparators(std::string_view path);

// The path with native separators, where every component that does not exist as written but
// exists with other letter case is replaced by the existing entry's name. Components that do
// not exist at all are kept as written, so the result can name a file about to be created.
std::string resolvePath(std::string_view path);

// '*' matches any run of characters, '?' exactly one; letter case is ignored (ASCII).
bool wildcardMatch(std::string_view pattern, std::string_view name);

struct FoundFile {
    std::string name;     // the entry's name as stored
    std::string fullPath; // folder of the pattern (resolved) + "/" + name
    bool isFolder = false;
};

// Entries of the pattern's folder whose names match its last component ("dir\a*.bin"),
// sorted by name; "." and ".." are never listed. A missing folder gives an empty list.
std::vector<FoundFile> listMatching(std::string_view pattern);

// The folder that holds `path` ("." for a bare name).
std::string parentFolder(const std::string& path);

// $TMPDIR if set and not empty, otherwise "/tmp/"; always ends with "/".
std::string tempFolder();

// The absolute path of the running program's file.
std::string currentExecutablePath();

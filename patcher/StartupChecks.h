#pragma once

#include <string>
#include <vector>

// What the launcher passes: the patch server's host and a second token it must also give
// (the port; requests go to the host as written).
struct PatcherCommandLine {
    std::string host;
    std::string second;
    bool valid() const { return !host.empty() && !second.empty(); }
};

// The first two tokens after the program name; further tokens are ignored.
PatcherCommandLine readPatcherCommandLine(const std::vector<std::string>& arguments);

// A 5.0 installation has both kinds of data file in its "bin" folder.
bool isProduct50(const std::string& gameFolder);

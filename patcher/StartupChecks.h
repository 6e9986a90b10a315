#pragma once

#include <string>
#include <vector>

// What the launcher passes: the patch server's host, a second token it must also give (the
// port; requests go to the host as written) and, from launchers that know it, the game's
// code as "GAME:CODE", which the signed update list must name.
struct PatcherCommandLine {
    std::string host;
    std::string second;
    std::string gameCode;      // empty when not given
    bool gameTokenBad = false; // a GAME: token without a code 0 to 9
    bool valid() const { return !host.empty() && !second.empty() && !gameTokenBad; }
};

inline constexpr char kGameToken[] = "GAME:";

// The first two tokens after the program name and a GAME: token after them; other tokens
// are ignored.
PatcherCommandLine readPatcherCommandLine(const std::vector<std::string>& arguments);

// A 5.0 installation has both kinds of data file in its "bin" folder.
bool isProduct50(const std::string& gameFolder);

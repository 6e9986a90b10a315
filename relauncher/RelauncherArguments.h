#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the launcher hands over on the command line when it asks to be replaced. Spaces in
// the URL and the path travel as '|' because a space would split the token; a real '|'
// travels escaped (common/BarredToken.h).
struct RelauncherArguments {
    std::uint32_t launcherProcessId = 0;
    std::string packageUrl;
    std::string launcherPath;
    std::int32_t packageSize = 0; // as announced by the update server; for display only
    std::string expectedDigest;   // upper case
};

// Reads the five tokens (further tokens are ignored). Nothing when a token is missing, the
// process identifier or the size reads as 0, or the URL, path or digest is empty.
std::optional<RelauncherArguments> parseRelauncherArguments(const std::vector<std::string>& tokens);

/*
 * Turns the raw tokens into a checked RelauncherArguments, or nothing. Order is fixed: process id,
 * URL, path, size, digest.
 */
#include "relauncher/RelauncherArguments.h"

#include "common/BarredToken.h"

#include <cctype>
#include <cstdlib>

namespace {

constexpr std::size_t kTokenCount = 5;

std::string toUpper(std::string text) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::optional<RelauncherArguments>
parseRelauncherArguments(const std::vector<std::string>& tokens) {
    if (tokens.size() < kTokenCount)
        return std::nullopt;

    // The numbers are read the C-library way: leading digits count, anything else reads as 0.
    RelauncherArguments arguments;
    arguments.launcherProcessId =
        static_cast<std::uint32_t>(std::strtoul(tokens[0].c_str(), nullptr, 10));
    arguments.packageUrl = unbarredToken(tokens[1]);
    arguments.launcherPath = unbarredToken(tokens[2]);
    arguments.packageSize = static_cast<std::int32_t>(std::strtol(tokens[3].c_str(), nullptr, 10));
    arguments.expectedDigest = toUpper(tokens[4]);

    // Zero also stands for unreadable text. A negative size passes, and
    // UpdateSequence::showDownloadProgress then shows 0 percent.
    if (arguments.launcherProcessId == 0 || arguments.packageSize == 0 ||
        arguments.packageUrl.empty() || arguments.launcherPath.empty() ||
        arguments.expectedDigest.empty())
        return std::nullopt;
    return arguments;
}

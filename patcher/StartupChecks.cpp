/*
 * Turns the launcher's arguments into a PatcherCommandLine and tests whether a folder holds a 5.0
 * game. A malformed token only sets a flag here; refusing it is left to valid().
 */
#include "patcher/StartupChecks.h"

#include "platform/Path.h"

#include <charconv>

PatcherCommandLine readPatcherCommandLine(const std::vector<std::string>& arguments) {
    PatcherCommandLine commandLine;
    if (arguments.size() > 1)
        commandLine.host = arguments[1];
    if (arguments.size() > 2)
        commandLine.second = arguments[2];
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        const std::string& token = arguments[i];
        if (token == kVerifyOption)
            commandLine.verify = true;
        if (token.rfind(kMaxDownloadOption, 0) == 0) {
            const std::string value = token.substr(sizeof kMaxDownloadOption - 1);
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(),
                                                      commandLine.maxDownloadKBps);
            // from_chars takes no sign or leading space and stops at the first non-digit: for
            // "512k" the end is at the k, so the token is bad.
            commandLine.rateTokenBad = value.empty() || error != std::errc() ||
                                       end != value.data() + value.size() ||
                                       commandLine.maxDownloadKBps > kMaxDownloadKBps;
        }
        if (token.rfind(kGameToken, 0) != 0)
            continue;
        commandLine.gameCode = token.substr(sizeof kGameToken - 1);
        const std::string& code = commandLine.gameCode;
        // The size test comes first, so a bare "GAME:" is refused before code[0] is read;
        // "GAME:12" fails on its size too.
        commandLine.gameTokenBad = code.size() != 1 || code[0] < '0' || code[0] > '9';
    }
    return commandLine;
}

bool isProduct50(const std::string& gameFolder) {
    return !listMatching(gameFolder + "/bin\\Anime_Lux_*.bin").empty() &&
           !listMatching(gameFolder + "/bin\\AnimeInfo_Lux_*.bin").empty();
}

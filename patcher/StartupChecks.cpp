#include "patcher/StartupChecks.h"

#include "platform/Path.h"

PatcherCommandLine readPatcherCommandLine(const std::vector<std::string>& arguments) {
    PatcherCommandLine commandLine;
    if (arguments.size() > 1)
        commandLine.host = arguments[1];
    if (arguments.size() > 2)
        commandLine.second = arguments[2];
    return commandLine;
}

bool isProduct50(const std::string& gameFolder) {
    return !listMatching(gameFolder + "/bin\\Anime_Lux_*.bin").empty() &&
           !listMatching(gameFolder + "/bin\\AnimeInfo_Lux_*.bin").empty();
}

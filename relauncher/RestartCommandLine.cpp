#include "relauncher/RestartCommandLine.h"

std::string quoteCommandLineArgument(std::string_view argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes right before the closing quote would escape it.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string buildRestartCommandLine(std::string_view launcherPath, int relauncherProcessId) {
    return quoteCommandLineArgument(launcherPath) + " ID:" + std::to_string(relauncherProcessId);
}

/*
 * Quoting keeps a launcher path with spaces together as one argument.
 */
#include "relauncher/RestartCommandLine.h"

#include "platform/Process.h"

std::string buildRestartCommandLine(std::string_view launcherPath, int relauncherProcessId) {
    return quoteCommandLineArgument(launcherPath) + " ID:" + std::to_string(relauncherProcessId);
}

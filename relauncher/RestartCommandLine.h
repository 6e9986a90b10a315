#pragma once

#include <string>
#include <string_view>

// The command line that starts the new launcher and tells it which process to wait for:
// the quoted launcher path, then " ID:" and the identifier.
std::string buildRestartCommandLine(std::string_view launcherPath, int relauncherProcessId);

#pragma once

#include <string>
#include <string_view>

// One argument written so that the Windows command-line rules (which Process::start and
// the launcher's own reader follow) give it back unchanged: always in double quotes, a quote
// inside escaped, backslashes doubled only where they precede a quote.
std::string quoteCommandLineArgument(std::string_view argument);

// The command line that starts the new launcher and tells it which process to wait for:
// the quoted launcher path, then " ID:" and the identifier.
std::string buildRestartCommandLine(std::string_view launcherPath, int relauncherProcessId);

#pragma once

#include <string>
#include <vector>

// The launcher as a process: one copy per user session, the hidden frame with the launcher
// view, the start-up sequence and the event loop. Returns the process's exit code.
int RunLauncher(const std::vector<std::string>& arguments);

#pragma once

#include "tests/support/DisplayServers.h"

#include <sys/types.h>

// What a desktop does to decide whether a program is "not responding": it sends each of the
// program's windows a _NET_WM_PING and waits for the answer. Uses a display connection of
// its own (DISPLAY), so it may run on any thread while the program's windows are on screen.
enum class PingResult {
    Answered,  // every visible window of the process answered in time
    Silent,    // a visible window did not answer in time
    NoWindow,  // the process has no visible window that takes pings
    NoDisplay, // the display cannot be opened
};

PingResult pingWindowsOf(pid_t pid, int timeoutMilliseconds);

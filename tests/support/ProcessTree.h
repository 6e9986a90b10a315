#pragma once

#include <string>
#include <vector>

// The processes a test's program starts in turn (the launcher's news browser and the web
// engine's helpers behind it), read from /proc.

// Every process below `root`, children first.
std::vector<long> descendantsOf(long root);

// False once the process has ended; a child that ended but is not reaped yet counts as
// ended, it holds no memory any more.
bool processRuns(long pid);

// The program file the process runs, or empty when it cannot be read.
std::string programOf(long pid);

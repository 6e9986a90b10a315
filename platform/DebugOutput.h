#pragma once

#include <string_view>

// The debug output channel: one line on standard error (a line feed is added if missing).
void debugOutput(std::string_view text);

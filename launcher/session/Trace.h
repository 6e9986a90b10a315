#pragma once

#include <string_view>

// Debug trace of the channel layer: one line on the platform's debug output, prefixed
// "ERROR: " (level 1), "WARNING: " (level 2) or "INFO: " (any other level).
void Trace(int level, std::u16string_view text);
void TraceError(std::u16string_view text);
void TraceWarning(std::u16string_view text);

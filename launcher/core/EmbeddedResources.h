#pragma once

#include <cstddef>
#include <string>

// Data built into the launcher, found by number like the program's "BIN_DATA" resources.
constexpr int kResourceRelauncher = 143; // the complete Relauncher program
constexpr int kResourceTermsOfUse = 283;
constexpr int kResourceRulesOfConduct = 285;
// The news browser program, started from the player's cache folder.
constexpr int kResourceNewsBrowser = 300;

// Writes the resource to `fileName` (replacing it; executable, since 143 is a program).
// Returns the number of bytes written, 0 when the resource is missing or empty, the name is
// empty or the file cannot be written.
std::size_t WriteResourceToFile(int resource, const std::string& fileName);

// The resource's size; -1 when it is missing. With a buffer, also copies the bytes into it
// (the buffer must hold the size).
long ReadResource(void* buffer, int resource);

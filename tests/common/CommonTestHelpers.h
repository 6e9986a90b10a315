#pragma once

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestData.h"

#include <filesystem>
#include <string>

// Runs a shell command; throws with the command and its exit status when it fails.
void runCommand(const std::string& command);

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

// The log file's content converted back to UTF-8.
std::string readLogUtf8(const std::filesystem::path& file);

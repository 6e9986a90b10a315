#pragma once

#include "tests/support/ScopedEnvironment.h"

#include <filesystem>
#include <optional>
#include <string>

// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// MD5 as OpenSSL computes it, 32 lower-case hexadecimal characters: the independent
// reference every test checks the suite's own digests and digest files against.
std::string referenceMd5(std::string_view bytes);
std::string referenceMd5OfFile(const std::filesystem::path& file);

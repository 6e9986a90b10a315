#pragma once

#include <cstddef>
#include <string>

// `count` bytes of a fixed pseudo-random sequence: content that does not compress.
std::string randomBytes(std::size_t count, unsigned seed);

// Text that compresses well but not to nothing: words drawn from a small vocabulary.
std::string wordyText(std::size_t count, unsigned seed);

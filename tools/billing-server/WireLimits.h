#pragma once

#include <cstddef>

// Field limits of the login messages, as the launcher decodes them.
constexpr std::size_t kMaxUserBytes = 40;
constexpr std::size_t kMaxPasswordBytes = 30;
constexpr std::size_t kMaxTokenBytes = 32;
constexpr std::size_t kMaxGameIds = 64;
constexpr std::size_t kMaxGameIdBytes = 39;

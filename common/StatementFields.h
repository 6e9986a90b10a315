#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The line grammar the signed texts share (statements and key certificates): one field a
// line, "KEY VALUE\n", each value with one spelling only, so that a text that is read back
// is the one text of what it says.

// Takes one line "KEY VALUE\n" from the front of `rest`; nothing (and `rest` as it was) when
// the line does not start with `key` or does not end.
std::optional<std::string_view> takeFieldLine(std::string_view& rest, std::string_view key);

// True when `rest` starts with a line of `key`.
bool startsWithField(std::string_view rest, std::string_view key);

// A decimal number from 1 without leading zeros, at most 19 digits.
std::optional<std::uint64_t> parseFieldNumber(std::string_view text);

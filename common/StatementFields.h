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

// An optional line of `key`, read with `parse` into `value`: true when the line is absent
// (`value` stays empty) or reads; false when it is there and does not read.
template <typename Parse, typename Value>
bool takeOptionalField(std::string_view& rest, std::string_view key, Parse parse,
                       std::optional<Value>& value) {
    if (!startsWithField(rest, key))
        return true;
    const std::optional<std::string_view> line = takeFieldLine(rest, key);
    value = line ? parse(*line) : std::nullopt;
    return value.has_value();
}

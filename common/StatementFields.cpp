/*
 * Cuts lines off the front of a text by moving a view, without copying, and reads numbers that
 * have one spelling only.
 */
#include "common/StatementFields.h"

#include <charconv>

std::optional<std::string_view> takeFieldLine(std::string_view& rest, std::string_view key) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || !startsWithField(rest, key))
        return std::nullopt;
    // No separator is skipped, so `key` must bring its own trailing blank.
    const std::string_view value = rest.substr(key.size(), end - key.size());
    rest.remove_prefix(end + 1);
    return value;
}

bool startsWithField(std::string_view rest, std::string_view key) {
    return rest.substr(0, key.size()) == key;
}

std::optional<std::uint64_t> parseFieldNumber(std::string_view text) {
    // Nineteen digits always fit in 64 bits; "0" and "07" are refused.
    if (text.empty() || text[0] == '0' || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

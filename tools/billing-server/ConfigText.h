#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

// What the server's two hand-edited files (configuration and accounts) share: "key = value"
// lines trimmed of blanks, whole numbers without trailing text, and errors that name the
// file and line to fix.
namespace config_text {

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] inline void fail(const std::string& source, int line, const std::string& what) {
    throw std::runtime_error(source + ":" + std::to_string(line) + ": " + what);
}

template <typename T> bool parseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Calls fn(lineNumber, line) for each line that is neither blank nor a comment ('#' or ';'),
// trimmed of blanks; line numbers count from 1 and include the skipped lines.
template <typename Fn> void forEachSettingLine(std::string_view text, Fn fn) {
    int lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        ++lineNumber;
        start = end + 1;
        if (!line.empty() && line.front() != '#' && line.front() != ';')
            fn(lineNumber, line);
    }
}

} // namespace config_text

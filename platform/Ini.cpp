#include "platform/Ini.h"

#include "platform/AsciiCase.h"
#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "platform/Path.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Writes are read-modify-write on the whole file; two threads must not interleave them.
std::mutex writeMutex;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

struct Line {
    std::size_t begin; // offset of the line in the file
    std::size_t end;   // offset after its line feed (or the end of the file)
    std::string_view content;
};

std::vector<Line> splitLines(std::string_view contents) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < contents.size()) {
        std::size_t feed = contents.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? contents.size() : feed + 1;
        std::string_view content = contents.substr(begin, end - begin);
        if (begin == 0 && content.substr(0, 3) == "\xEF\xBB\xBF")
            content.remove_prefix(3);
        lines.push_back({begin, end, content});
        begin = end;
    }
    return lines;
}

// The name of a "[section]" line; nothing for other lines.
std::optional<std::string_view> sectionName(std::string_view content) {
    const std::string_view text = trim(content);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    std::string_view name = text.substr(1);
    const std::size_t close = name.find(']');
    if (close != std::string_view::npos)
        name = name.substr(0, close);
    return trim(name);
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

// The key and value of a "key=value" line; nothing for comments and other lines.
std::optional<Entry> entryOf(std::string_view content) {
    const std::string_view text = trim(content);
    if (text.empty() || text.front() == ';')
        return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return Entry{trim(text.substr(0, equals)), trim(text.substr(equals + 1))};
}

// Where a key lives in a file: the lines of its section (the first one of that name) and
// the line of the key, when there is one.
struct Location {
    std::optional<std::size_t> sectionLine;
    std::size_t lastSectionLine = 0; // last non-blank line of the section
    std::optional<std::size_t> keyLine;
    std::string_view value;
};

Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location location;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i].content)) {
            if (location.sectionLine)
                break;
            if (equalsIgnoringCase(*name, trim(section))) {
                location.sectionLine = i;
                location.lastSectionLine = i;
            }
            continue;
        }
        if (!location.sectionLine)
            continue;
        if (!trim(lines[i].content).empty())
            location.lastSectionLine = i;
        const std::optional<Entry> entry = entryOf(lines[i].content);
        if (entry && !location.keyLine && equalsIgnoringCase(entry->key, trim(key))) {
            location.keyLine = i;
            location.value = entry->value;
        }
    }
    return location;
}

std::optional<std::string> readValue(std::string_view section, std::string_view key,
                                     const std::string& file) {
    const std::optional<std::string> contents = readFileContents(resolvePath(file));
    if (!contents)
        return std::nullopt;
    const Location location = locate(splitLines(*contents), section, key);
    if (!location.keyLine)
        return std::nullopt;
    std::string_view value = location.value;
    // A value written in quotes is read without them, as the profile functions do.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool breaksALine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why `section`, `key` and `value` cannot be written as one line each; nothing when they can.
std::optional<std::string> entryProblem(std::string_view section, std::string_view key,
                                        std::string_view value) {
    if (breaksALine(section) || section.find_first_of("[]") != std::string_view::npos)
        return "the section name holds a line break, a zero byte, '[' or ']'";
    // A key line that starts like a section or a comment would be read as one.
    const std::string_view trimmedKey = trim(key);
    if (breaksALine(key) || key.find('=') != std::string_view::npos ||
        (!trimmedKey.empty() && (trimmedKey.front() == '[' || trimmedKey.front() == ';')))
        return "the key holds a line break, a zero byte or '=', or starts with '[' or ';'";
    if (breaksALine(value))
        return "the value holds a line break or a zero byte";
    return std::nullopt;
}

} // namespace

int getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file) {
    const std::optional<std::string> value = readValue(section, key, file);
    if (!value || value->empty())
        return defaultValue;
    std::size_t i = 0;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+'))
        negative = (*value)[i++] == '-';
    // Accumulated modulo 2^32 like the original, so an overlong number never overflows.
    std::uint32_t number = 0;
    while (i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9')
        number = number * 10u + static_cast<std::uint32_t>((*value)[i++] - '0');
    if (negative)
        number = 0u - number;
    return static_cast<int>(number);
}

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& file) {
    std::optional<std::string> value = readValue(section, key, file);
    return value ? std::move(*value) : std::string(defaultValue);
}

bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& file,
                               std::string* error) {
    if (const std::optional<std::string> problem = entryProblem(section, key, value)) {
        if (error)
            *error = "not written to " + file + ": " + *problem;
        return false;
    }
    std::lock_guard lock(writeMutex);
    const std::string path = resolvePath(file);
    int readError = 0;
    std::optional<std::string> read = readFileContents(path, &readError);
    if (!read && readError != ENOENT) {
        if (error)
            *error = "cannot read " + file + ": " + std::strerror(readError);
        return false;
    }
    const std::string contents = read ? std::move(*read) : std::string();
    const std::vector<Line> lines = splitLines(contents);
    const std::string eol = contents.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const Location location = locate(lines, section, key);

    std::string updated;
    updated.reserve(contents.size() + section.size() + key.size() + value.size() + 8);
    if (location.keyLine) {
        // The key keeps its spelling and place; only the value changes.
        const Line& line = lines[*location.keyLine];
        const std::string_view stored = entryOf(line.content)->key;
        updated.append(contents, 0, line.begin);
        updated.append(stored).append("=").append(value).append(eol);
        updated.append(contents, line.end);
    } else if (location.sectionLine) {
        const Line& last = lines[location.lastSectionLine];
        updated.append(contents, 0, last.end);
        if (last.end == contents.size() && !contents.empty() && contents.back() != '\n')
            updated.append(eol);
        updated.append(trim(key)).append("=").append(value).append(eol);
        updated.append(contents, last.end);
    } else {
        updated = contents;
        if (!updated.empty() && updated.back() != '\n')
            updated.append(eol);
        if (!trim(updated).empty())
            updated.append(eol);
        updated.append("[").append(trim(section)).append("]").append(eol);
        updated.append(trim(key)).append("=").append(value).append(eol);
    }
    return replaceFileContents(path, updated, error);
}

#include "patcher/list/ListEntry.h"

#include "platform/Gbk.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

bool isWhite(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The block text: every line preceded by one space and followed by one, so that a key
// searched with a leading space matches only at the start of a line. `lineEnds` keeps where
// each line's text stops, so that reading a value never runs into the next line.
struct BlockText {
    std::string text;
    std::vector<std::size_t> lineEnds;

    explicit BlockText(const std::vector<std::string>& lines) : text(" ") {
        for (const std::string& line : lines) {
            text += line;
            lineEnds.push_back(text.size());
            text += ' ';
        }
    }

    std::size_t lineEndAfter(std::size_t position) const {
        auto it = std::lower_bound(lineEnds.begin(), lineEnds.end(), position);
        return it == lineEnds.end() ? text.size() : *it;
    }

    // Position of the first value character after `key`, or npos when the key is absent.
    // White space after the key is skipped up to the end of the key's line.
    std::size_t valueStart(std::string_view key) const {
        std::size_t found = text.find(key);
        if (found == std::string::npos)
            return std::string::npos;
        std::size_t position = found + key.size();
        std::size_t end = lineEndAfter(position);
        while (position < end && isWhite(text[position]))
            ++position;
        return position;
    }

    std::string word(std::string_view key) const {
        std::size_t start = valueStart(key);
        if (start == std::string::npos)
            return {};
        std::size_t stop = start;
        while (stop < text.size() && !isWhite(text[stop]))
            ++stop;
        return text.substr(start, stop - start);
    }

    std::int32_t number(std::string_view key) const {
        std::size_t start = valueStart(key);
        if (start == std::string::npos)
            return 0;
        const char* begin = text.c_str() + start;
        if (isWhite(*begin))
            return 0; // nothing on the key's line
        long long value = std::strtoll(begin, nullptr, 10);
        return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
    }
};

std::string_view trimKind(std::string_view text, char kind) {
    while (!text.empty() && text.front() == kind)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == kind)
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string trimListLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (char kind : {' ', '\n', '\r', '\t'})
        line = trimKind(line, kind);
    return std::string(line);
}

ListEntry parseListBlock(const std::vector<std::string>& lines) {
    BlockText block(lines);
    ListEntry entry;
    entry.name = block.word(" name:");
    entry.old_name = block.word(" old_name:");
    entry.path = block.word(" path:");
    entry.size = block.number("size:");
    entry.md5 = block.word(" md5:");
    return entry;
}

void convertGbkEntry(ListEntry& entry) {
    entry.serverName = entry.name;
    entry.serverPath = entry.path;
    entry.name = gbkToUtf8(entry.name);
    entry.old_name = gbkToUtf8(entry.old_name);
    entry.path = gbkToUtf8(entry.path);
}

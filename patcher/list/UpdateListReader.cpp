/*
 * Reads an update list in two passes over one open file. The counting pass bounds the line length,
 * checks the encoding and rewinds; after it the caller can choose GBK, and repeated calls of
 * next() then yield the entries. Counting first matters because getline grows its buffer to fit
 * whatever line it meets. Both passes count lines alike, so consumed() reaches the total when the
 * list has been read through.
 */
#include "patcher/list/UpdateListReader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

bool isAction(const std::string& line) {
    return line == "replaceto" || line == "append" || line == "create";
}

// Checks UTF-8 piece by piece: a sequence may be split between two pieces.
class Utf8Check {
public:
    void add(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && m_valid; ++i)
            take(static_cast<unsigned char>(text[i]));
    }
    // A sequence still open at the end of the text makes it invalid too.
    bool valid() const { return m_valid && m_following == 0; }

private:
    // m_following is the number of bytes the current sequence still needs, and m_low to m_high the
    // range allowed for the next one. E2 82 AC sets it to 2, then 1, then 0; E0 80 fails because
    // E0 raises the lower bound to A0. The narrowed range holds for the second byte only.
    void take(unsigned char byte) {
        if (m_following > 0) {
            if (byte < m_low || byte > m_high) {
                m_valid = false;
                return;
            }
            m_low = 0x80;
            m_high = 0xBF;
            --m_following;
            return;
        }
        m_low = 0x80;
        m_high = 0xBF;
        if (byte < 0x80)
            return;
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the invalid
        // case, as do stray following bytes.
        if (byte >= 0xC2 && byte <= 0xDF) {
            m_following = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            m_following = 2;
            if (byte == 0xE0)
                m_low = 0xA0; // no overlong forms
            if (byte == 0xED)
                m_high = 0x9F; // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            m_following = 3;
            if (byte == 0xF0)
                m_low = 0x90;
            // F4 8F BF BF is U+10FFFF, the last code point.
            if (byte == 0xF4)
                m_high = 0x8F;
        } else {
            m_valid = false;
        }
    }

    int m_following = 0;
    unsigned char m_low = 0x80, m_high = 0xBF;
    bool m_valid = true;
};

} // namespace

UpdateListReader::UpdateListReader(std::FILE* file) : m_file(file) {}

UpdateListReader::~UpdateListReader() {
    // getline allocates with malloc, so the buffer goes back with free; it is null when no line
    // was read.
    std::free(m_buffer);
}

ListFile openListFile(const std::string& path) {
    // A failed fopen gives an empty ListFile, and unique_ptr does not call its closer on null.
    return ListFile(std::fopen(path.c_str(), "r"));
}

int UpdateListReader::countLinesOfBoundedList() {
    struct stat info {};
    if (::fstat(::fileno(m_file), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > kMaxUpdateListBytes)
        return -1;
    return countLines();
}

int UpdateListReader::countLines() {
    int total = 0;
    std::size_t lineLength = 0;
    bool tooLong = false;
    // Bytes are counted as read, not as C strings: a zero byte inside a line must neither
    // hide the line's end from the count nor its length from the bound.
    char piece[8192];
    Utf8Check utf8;
    std::size_t got = 0;
    while (!tooLong && (got = std::fread(piece, 1, sizeof piece, m_file)) > 0) {
        utf8.add(piece, got);
        for (std::size_t i = 0; i < got && !tooLong; ++i) {
            if (piece[i] == '\n') {
                ++total;
                lineLength = 0;
            } else {
                // A line of exactly 4096 bytes passes and the next byte ends the count; a carriage
                // return counts, the line feed does not.
                tooLong = ++lineLength > kMaxUpdateListLineBytes;
            }
        }
    }
    // "a\nb" gives 2, "a\n" gives 1 and an empty file 0.
    if (!tooLong && lineLength > 0)
        ++total;
    std::clearerr(m_file);
    std::rewind(m_file);
    m_consumed = 0;
    m_utf8 = utf8.valid();
    return tooLong ? -1 : total;
}

bool UpdateListReader::readLine(std::string& line) {
    ssize_t length = getline(&m_buffer, &m_capacity, m_file);
    if (length < 0)
        return false;
    ++m_consumed;
    line = trimListLine(std::string_view(m_buffer, static_cast<std::size_t>(length)));
    return true;
}

UpdateListReader::Step UpdateListReader::next(ListEntry& entry) {
    std::string line;
    if (!readLine(line))
        return Step::End;
    if (!isAction(line))
        return Step::Ignored;
    const std::string action = line;

    // Whatever stands before "{" is skipped, even another action line: "create", "append", "{"
    // still reads as a create.
    do {
        if (!readLine(line))
            return Step::End;
    } while (line != "{");

    std::vector<std::string> fields;
    if (!readLine(line))
        return Step::End;
    // An extra "{" is dropped, and the end of the file closes the block with the fields read so
    // far.
    while (line != "}") {
        if (line != "{")
            fields.push_back(line);
        if (!readLine(line))
            break;
    }
    entry = parseListBlock(fields);
    // Set after parsing, since the assignment above replaces the whole entry and leaves its action
    // empty.
    entry.action = action;
    if (m_gbk)
        convertGbkEntry(entry);
    return Step::Entry;
}

/*
 * Reads an update list line by line and turns an action line and its braced block into a
 * ListEntry. Counting and reading share one file position, so countLines belongs before the first
 * next(): it ends by rewinding to the start.
 */
#include "patcher/UpdateListReader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool isAction(const std::string& line) {
    return line == "replaceto" || line == "append" || line == "create";
}

} // namespace

UpdateListReader::UpdateListReader(std::FILE* file) : m_file(file) {}

UpdateListReader::~UpdateListReader() {
    std::free(m_buffer);
}

int UpdateListReader::countLines() {
    int total = 0;
    std::size_t lineLength = 0;
    bool tooLong = false;
    char piece[kMaxUpdateListLineBytes + 2];
    while (!tooLong && std::fgets(piece, sizeof piece, m_file)) {
        const std::size_t length = std::strlen(piece);
        lineLength += length;
        // A long line arrives in several pieces, so their lengths add up until a newline is seen.
        tooLong = lineLength > kMaxUpdateListLineBytes + 1; // the line end may follow
        if (length > 0 && piece[length - 1] == '\n') {
            ++total;
            lineLength = 0;
        }
    }
    // A last line without a newline counts too: "a\nb" gives 2.
    if (!tooLong && lineLength > 0)
        ++total;
    std::clearerr(m_file);
    std::rewind(m_file);
    m_consumed = 0;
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

    do {
        if (!readLine(line))
            return Step::End;
    } while (line != "{");

    std::vector<std::string> fields;
    if (!readLine(line))
        return Step::End;
    // The end of the file closes the block as well: the fields read so far still make an entry.
    while (line != "}") {
        if (line != "{")
            fields.push_back(line);
        if (!readLine(line))
            break;
    }
    entry = parseListBlock(fields);
    // Set last, because the assignment above replaces the whole entry.
    entry.action = action;
    return Step::Entry;
}

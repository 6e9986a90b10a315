#include "patcher/UpdateListReader.h"

#include <cstdlib>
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
    while (getline(&m_buffer, &m_capacity, m_file) >= 0)
        ++total;
    std::clearerr(m_file);
    std::rewind(m_file);
    m_consumed = 0;
    return total;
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
    while (line != "}") {
        if (line != "{")
            fields.push_back(line);
        if (!readLine(line))
            break;
    }
    entry = parseListBlock(fields);
    entry.action = action;
    return Step::Entry;
}

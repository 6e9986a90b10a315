/*
 * Parses and writes the line protocol between the launcher and its news browser. LineReader turns
 * arbitrary chunks of bytes into whole lines, and parseCommand or parseReport then matches a line
 * against the known words and checks what follows. reportLine builds the opposite direction's
 * text, with its line feed already attached. A line that does not fit is answered with nullopt.
 */
#include "launcher/ui/news/NewsBrowserProtocol.h"

#include <charconv>

namespace news_protocol {

namespace {

// The line is shortened only on a match, so callers can try one word after another on the same
// view. A line shorter than the prefix simply fails to match.
bool takePrefix(std::string_view& line, std::string_view prefix) {
    if (line.substr(0, prefix.size()) != prefix)
        return false;
    line.remove_prefix(prefix.size());
    return true;
}

// A decimal size from 1 to kSizeCap at the start of `text`, which is left after it.
std::optional<int> takeSize(std::string_view& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow as an error but accepts a minus sign, which the lower bound then
    // rejects. It skips no leading spaces, so "size  800 600" with two spaces fails.
    if (error != std::errc() || value < 1 || value > kSizeCap)
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

} // namespace

std::optional<Command> parseCommand(std::string_view line) {
    Command command;
    if (takePrefix(line, kNavigate)) {
        command.kind = Command::Kind::Navigate;
        // Everything after the word is taken unchecked, so "navigate " alone yields an empty
        // address.
        command.address = std::string(line);
        return command;
    }
    if (takePrefix(line, kSilent)) {
        if (line != "0" && line != "1")
            return std::nullopt;
        command.kind = Command::Kind::Silent;
        command.silent = line == "1";
        return command;
    }
    if (takePrefix(line, kSize)) {
        // "size 800 600" gives 800 and leaves " 600"; the space is taken, 600 follows and the line
        // must then be empty, so "size 800 600x" is refused.
        const std::optional<int> width = takeSize(line);
        if (!width || !takePrefix(line, " "))
            return std::nullopt;
        const std::optional<int> height = takeSize(line);
        if (!height || !line.empty())
            return std::nullopt;
        command.kind = Command::Kind::Size;
        command.width = *width;
        command.height = *height;
        return command;
    }
    return std::nullopt;
}

std::optional<Report> parseReport(std::string_view line) {
    Report report;
    if (takePrefix(line, kAddress))
        report.kind = Report::Kind::Address;
    else if (takePrefix(line, kTitle))
        report.kind = Report::Kind::Title;
    else
        return std::nullopt;
    report.text = std::string(line);
    return report;
}

std::string reportLine(std::string_view word, std::string_view text) {
    std::string line(word);
    line.append(text);
    // Starts behind the word, so only the text is altered; each line break becomes one space and
    // the length stays the same.
    for (std::size_t i = word.size(); i < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line.push_back('\n');
    return line;
}

// The unfinished line is kept between calls: feeding "title A" returns nothing, and feeding "b\n"
// next returns "title Ab".
std::vector<std::string> LineReader::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!m_dropping) {
            // Checked before appending, so m_pending never grows past kLineCap; a line of exactly
            // that length still passes.
            if (m_pending.size() + piece.size() > kLineCap) {
                m_pending.clear();
                m_dropping = true;
            } else {
                m_pending.append(piece);
            }
        }
        if (end == std::string_view::npos)
            break;
        if (!m_dropping)
            lines.push_back(std::move(m_pending));
        // Also brings the string back to a known empty state after the move above.
        m_pending.clear();
        m_dropping = false;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace news_protocol

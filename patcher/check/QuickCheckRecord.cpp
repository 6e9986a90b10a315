/*
 * Turns the record into text and back. Formatting writes the lines and closes them with a digest
 * of all the text before it; parsing checks that digest first, and only then splits the text and
 * reads each entry by taking words off the front of its line. One bad line refuses the whole
 * record, so a caller gets all of it or nothing. The lines are views into the caller's text, while
 * what the record keeps is copied.
 */
#include "patcher/check/QuickCheckRecord.h"

#include "common/Md5.h"

#include <charconv>
#include <vector>

namespace {

constexpr std::string_view kMagic = "orben-quick-check ";
constexpr std::string_view kFullCheck = "full-check ";
constexpr std::string_view kEnd = "end ";
constexpr std::size_t kDigestLength = 32;

std::string md5Of(std::string_view text) {
    return GetMD5(text.data(), text.size());
}

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != kDigestLength)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Takes the next blank-separated word off the front of `line`.
std::string_view nextWord(std::string_view& line) {
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    // With no blank left the rest is one word and `line` ends up empty; "12 a b" gives "12" and
    // leaves "a b".
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return word;
}

template <typename Number> bool readNumber(std::string_view& line, Number& number) {
    const std::string_view word = nextWord(line);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
    // from_chars stops quietly at the first character that does not fit, so the end test is what
    // refuses "12x"; a number too large for its type comes back as an error.
    return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

bool readEntry(std::string_view line, QuickCheckRecord& record) {
    RecordedFile file;
    file.digest = std::string(nextWord(line));
    if (!isLowerHexDigest(file.digest))
        return false;
    FileFacts& facts = file.facts;
    // The order must match formatQuickCheckRecord: two numbers swapped here would still parse, but
    // into the wrong facts.
    if (!readNumber(line, facts.size) || !readNumber(line, facts.modifiedNs) ||
        !readNumber(line, facts.changedNs) || !readNumber(line, facts.inode) ||
        !readNumber(line, facts.device) || !readNumber(line, file.checkedNs))
        return false;
    // Whatever follows the six numbers is the path, taken whole and not by nextWord, so "data/a
    // b.txt" keeps its blank.
    if (line.empty() || !isRecordablePath(line))
        return false;
    record.files[std::string(line)] = std::move(file);
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text); // cut off: no line end
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

bool isRecordablePath(std::string_view path) {
    return !path.empty() && path.find_first_of("\r\n") == std::string_view::npos;
}

std::string formatQuickCheckRecord(const QuickCheckRecord& record) {
    std::string text = std::string(kMagic) + std::to_string(kQuickCheckFormat) + "\n";
    text += std::string(kFullCheck) + std::to_string(record.fullCheckNs) + "\n";
    for (const auto& [path, file] : record.files) {
        // A line end inside a path would split its entry, and parsing would then refuse the whole
        // record.
        if (!isRecordablePath(path))
            continue;
        const FileFacts& facts = file.facts;
        text += file.digest + " " + std::to_string(facts.size) + " " +
                std::to_string(facts.modifiedNs) + " " + std::to_string(facts.changedNs) + " " +
                std::to_string(facts.inode) + " " + std::to_string(facts.device) + " " +
                std::to_string(file.checkedNs) + " " + path + "\n";
    }
    // The digest is computed before the closing line is appended, so it covers the text up to and
    // including the last line end.
    text += std::string(kEnd) + md5Of(text) + "\n";
    return text;
}

std::optional<QuickCheckRecord> parseQuickCheckRecord(std::string_view text) {
    const std::size_t endLine = text.rfind(std::string("\n") + std::string(kEnd));
    if (endLine == std::string_view::npos)
        return std::nullopt;
    // The line end stays in the body because it was digested too: in "a\nend ..." the match is at
    // 1 and the body is the 2 bytes "a\n".
    const std::string_view body = text.substr(0, endLine + 1);
    if (text.substr(endLine + 1) != std::string(kEnd) + md5Of(body) + "\n")
        return std::nullopt;

    const std::vector<std::string_view> lines = splitLines(body);
    if (lines.size() < 2 || lines[0] != std::string(kMagic) + std::to_string(kQuickCheckFormat))
        return std::nullopt;
    QuickCheckRecord record;
    std::string_view fullCheck = lines[1];
    if (!fullCheck.starts_with(kFullCheck))
        return std::nullopt;
    fullCheck.remove_prefix(kFullCheck.size());
    if (!readNumber(fullCheck, record.fullCheckNs) || !fullCheck.empty())
        return std::nullopt;
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (!readEntry(lines[i], record))
            return std::nullopt;
    return record;
}

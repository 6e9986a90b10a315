#include "common/AcceptedEditions.h"

#include "common/HtmlLog.h"
#include "common/UpdateSignature.h"
#include "platform/AtomicFile.h"
#include "platform/FileContents.h"

#include <charconv>
#include <map>

namespace {

constexpr std::string_view kHeader = "orben-editions 1";
// A handful of roles fit in a few hundred bytes; a larger file is not ours.
constexpr std::size_t kMaxRecordBytes = 4096;

using Records = std::map<std::string, AcceptedEdition, std::less<>>;

Records readRecords(const std::string& path) {
    Records records;
    const std::optional<std::string> text = readFileContents(path);
    if (!text || text->size() > kMaxRecordBytes)
        return records;
    std::string_view rest = *text;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (first) {
            if (line != kHeader)
                return {};
            first = false;
            continue;
        }
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 =
            space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos)
            return {};
        AcceptedEdition entry;
        entry.scope = line.substr(space1 + 1, space2 - space1 - 1);
        const std::string_view number = line.substr(space2 + 1);
        const auto [at, error] =
            std::from_chars(number.data(), number.data() + number.size(), entry.edition);
        if (error != std::errc() || at != number.data() + number.size())
            return {};
        records[std::string(line.substr(0, space1))] = std::move(entry);
    }
    return records;
}

} // namespace

AcceptedEditions::AcceptedEditions(const std::string& folder)
    : m_path(folder + "/" + kAcceptedEditionsFileName), m_records(readRecords(m_path)) {}

std::optional<AcceptedEdition> AcceptedEditions::find(std::string_view role) const {
    const auto found = m_records.find(role);
    if (found == m_records.end())
        return std::nullopt;
    return found->second;
}

std::uint64_t AcceptedEditions::lowestFor(std::string_view role, std::string_view scope) const {
    const std::optional<AcceptedEdition> recorded = find(role);
    return recorded && recorded->scope == scope ? recorded->edition : 0;
}

bool AcceptedEditions::record(std::string_view role, const std::string& scope,
                              std::uint64_t edition, std::string* error) {
    const std::optional<AcceptedEdition> recorded = find(role);
    if (recorded && recorded->scope == scope && recorded->edition == edition)
        return true;
    Records records = m_records;
    records[std::string(role)] = AcceptedEdition{scope, edition};
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [name, entry] : records)
        text += name + " " + entry.scope + " " + std::to_string(entry.edition) + "\n";
    if (!replaceFileContents(m_path, text, error))
        return false;
    m_records = std::move(records);
    return true;
}

bool acceptSignedDigest(const UpdateKey& key, const std::string& digestUrl,
                        std::string_view digestBytes, const StatementExpectation& expected,
                        AcceptedEditions& editions) {
    SignedStatement accepted;
    if (fetchAndVerifyStatement(key, digestUrl, digestBytes, expected, &accepted) !=
        SignatureCheck::Valid)
        return false;
    std::string error;
    if (editions.record(accepted.role, accepted.scope, accepted.edition, &error))
        return true;
    LogError("无法记录已接受的更新版本：%s", htmlEscape(error).c_str());
    return false;
}

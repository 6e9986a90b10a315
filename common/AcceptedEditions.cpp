/*
 * Remembers, in a small text file, which edition of each signed statement was last accepted, one
 * entry per role and scope, so that later checks have a floor. The constructor loads the file into
 * m_records, the lookups read that list, and both record() overloads change a copy that write()
 * puts on disk before it replaces the list. acceptSignedDigest() ties this together: it hands the
 * recorded key edition to the verification and reports success only once the accepted statement is
 * recorded.
 */
#include "common/AcceptedEditions.h"

#include "common/HtmlLog.h"
#include "common/KeyCertificate.h"
#include "common/StatementFields.h"
#include "common/UpdateSignature.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Still read, but text() writes only the newer header, so an old file changes over at the first
// write that alters an entry.
constexpr std::string_view kHeaderVersion1 = "orben-editions 1";
constexpr std::string_view kHeader = "orben-editions 2";
// The key certificate's own edition sits in the same list as the statements, under this one fixed
// scope, where keyEdition() looks it up.
constexpr char kKeyEditionScope[] = "root";
// A few roles in a few games fit in a few hundred bytes; a larger file is not ours.
constexpr std::size_t kMaxRecordBytes = 16384;

// The record as it lies under its own name: a link there, planted by someone who wants the
// program to read or write another file, counts as no record.
std::optional<std::string> readRecordFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer. The type and size
    // are then checked on the open descriptor, so they describe the very file that is read.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.isOpen() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxRecordBytes)
        return std::nullopt;
    // One byte more than allowed: a file that grows after the size check comes back as 16385
    // bytes, which parse() refuses.
    std::string text(kMaxRecordBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t got = ::read(file.fd(), text.data() + size, text.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    text.resize(size);
    return text;
}

bool isFieldWord(std::string_view word) {
    return !word.empty() && word.find_first_of(" \t\r\n") == std::string_view::npos;
}

// The predicate holds views, so the strings behind them must outlive it and must not lie in the
// vector it is used to erase from.
auto sameEntry(std::string_view role, std::string_view scope) {
    return [role, scope](const AcceptedEdition& e) { return e.role == role && e.scope == scope; };
}

} // namespace

// All or nothing: one malformed line, even an empty one, rejects the whole text. A header with no
// lines after it is valid and gives an empty list.
std::optional<std::vector<AcceptedEdition>> AcceptedEditions::parse(std::string_view text) {
    if (text.size() > kMaxRecordBytes)
        return std::nullopt;
    const std::size_t headerEnd = text.find('\n');
    const std::string_view header = text.substr(0, headerEnd);
    if (header != kHeader && header != kHeaderVersion1)
        return std::nullopt;
    // Without a newline the header is the whole text and nothing remains. The loop treats a last
    // line without a newline the same way.
    std::string_view rest =
        text.substr(headerEnd == std::string_view::npos ? text.size() : headerEnd + 1);
    std::vector<AcceptedEdition> records;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // For "digest main 7" the spaces are at 6 and 11, giving role "digest", scope "main" and
        // edition 7. Two spaces in a row would give an empty scope, which isFieldWord() refuses.
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 =
            space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        if (space2 == std::string_view::npos)
            return std::nullopt;
        AcceptedEdition entry;
        entry.role = line.substr(0, space1);
        entry.scope = line.substr(space1 + 1, space2 - space1 - 1);
        const std::optional<std::uint64_t> edition = parseFieldNumber(line.substr(space2 + 1));
        if (!isFieldWord(entry.role) || !isFieldWord(entry.scope) || !edition)
            return std::nullopt;
        entry.edition = *edition;
        // A line repeated (by hand) keeps the higher floor, never the lower.
        const auto same =
            std::find_if(records.begin(), records.end(), sameEntry(entry.role, entry.scope));
        if (same != records.end()) {
            // With 7 first and 5 on a later line, 7 stays. The entry moves to the later place,
            // which counts as the more recent one for find().
            entry.edition = std::max(entry.edition, same->edition);
            records.erase(same);
        }
        records.push_back(std::move(entry));
    }
    return records;
}

std::string AcceptedEditions::text(const std::vector<AcceptedEdition>& records) {
    std::string text = std::string(kHeader) + "\n";
    for (const AcceptedEdition& entry : records)
        text += entry.role + " " + entry.scope + " " + std::to_string(entry.edition) + "\n";
    return text;
}

AcceptedEditions::AcceptedEditions(const std::string& folder)
    : m_path(folder + "/" + kAcceptedEditionsFileName) {
    // A file that is absent, unreadable or malformed leaves the list empty, and every lookup then
    // behaves as if nothing had been accepted.
    if (const std::optional<std::string> text = readRecordFile(m_path))
        m_records = parse(*text).value_or(std::vector<AcceptedEdition>{});
}

// Searches from the back, where record() appends, so it returns the entry recorded last for the
// role, whatever its scope.
std::optional<AcceptedEdition> AcceptedEditions::find(std::string_view role) const {
    const auto found = std::find_if(m_records.rbegin(), m_records.rend(),
                                    [role](const AcceptedEdition& e) { return e.role == role; });
    if (found == m_records.rend())
        return std::nullopt;
    return *found;
}

std::uint64_t AcceptedEditions::lowestFor(std::string_view role, std::string_view scope) const {
    const auto found = std::find_if(m_records.begin(), m_records.end(), sameEntry(role, scope));
    // Zero means that nothing is recorded, which sets no floor, since editions are unsigned.
    return found == m_records.end() ? 0 : found->edition;
}

std::uint64_t AcceptedEditions::keyEdition() const {
    return lowestFor(kRoleSigningKey, kKeyEditionScope);
}

bool AcceptedEditions::write(std::vector<AcceptedEdition> records, std::string* error) {
    // An unchanged list counts as success without touching the file.
    if (records == m_records)
        return true;
    AtomicFileOptions options;
    options.replaceLinks = true;
    if (!replaceFileContents(m_path, text(records), error, options))
        return false;
    // Memory follows the disk: if the file cannot be replaced, m_records keeps its old content and
    // the caller gets false.
    m_records = std::move(records);
    return true;
}

bool AcceptedEditions::record(std::string_view role, std::string_view scope, std::uint64_t edition,
                              std::string* error) {
    std::vector<AcceptedEdition> records = m_records;
    // Removing the old entry before appending keeps one entry per pair and makes this one the
    // newest for find().
    std::erase_if(records, sameEntry(role, scope));
    records.push_back(AcceptedEdition{std::string(role), std::string(scope), edition});
    return write(std::move(records), error);
}

bool AcceptedEditions::record(const VerifiedStatement& accepted, std::string* error) {
    std::vector<AcceptedEdition> records = m_records;
    const std::uint64_t recorded = keyEdition();
    // Going from key edition 0 to 1 keeps the other entries; going from 1 to 2 drops them all, so
    // floors set under the earlier certificate no longer apply. An equal or lower key edition
    // leaves the list as it is.
    if (accepted.keyEdition > recorded) {
        // Editions accepted before any certificate were signed by a root and stay; once a
        // certificate was accepted, everything recorded since was signed under it.
        if (recorded > 0)
            records.clear();
        std::erase_if(records, sameEntry(kRoleSigningKey, kKeyEditionScope));
        // Placed at the front, so the statements keep the back of the list, in the order they were
        // accepted.
        records.insert(records.begin(),
                       AcceptedEdition{kRoleSigningKey, kKeyEditionScope, accepted.keyEdition});
    }
    const SignedStatement& statement = accepted.statement;
    std::erase_if(records, sameEntry(statement.role, statement.scope));
    records.push_back(AcceptedEdition{statement.role, statement.scope, statement.edition});
    // One write covers the key edition and the statement, so both reach the file together.
    return write(std::move(records), error);
}

bool acceptSignedDigest(const UpdateKey& key, const std::string& digestUrl,
                        std::string_view digestBytes, const StatementExpectation& expected,
                        AcceptedEditions& editions) {
    // A copy, because the caller's expectation is const and the floor for the key edition comes
    // from the record.
    StatementExpectation withKeyEdition = expected;
    withKeyEdition.lowestKeyEdition = editions.keyEdition();
    VerifiedStatement accepted;
    if (fetchAndVerifyStatement(key, digestUrl, digestBytes, withKeyEdition, &accepted) !=
        SignatureCheck::Valid)
        return false;
    std::string error;
    // If the edition cannot be stored, the digest is refused although its signature was valid;
    // otherwise a later check would lack the floor this statement should set.
    if (editions.record(accepted, &error))
        return true;
    LogError("无法记录已接受的更新版本：%s", htmlEscape(error).c_str());
    return false;
}

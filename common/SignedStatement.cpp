/*
 * Writes and reads the text form of a signed statement and supplies the digest and time texts its
 * fields use. Writer and parser share the keys and the field order, so a change to one must be
 * matched in the other. The parser works through the text with a view that shrinks as lines are
 * taken, and gives up at the first line that does not fit. It checks form only: the signature is
 * decoded and measured, while verifying it against a key is up to the caller.
 */
#include "common/SignedStatement.h"

#include "common/StatementFields.h"
#include "common/UpdateSignature.h"

#include <openssl/evp.h>

#include <ctime>

namespace {

// Each key carries its trailing space, because statementBody appends the value directly.
constexpr std::string_view kRoleKey = "role ";
constexpr std::string_view kScopeKey = "scope ";
constexpr std::string_view kEditionKey = "edition ";
constexpr std::string_view kExpiresKey = "expires ";
constexpr std::string_view kShaKey = "sha256 ";
constexpr std::string_view kSignatureKey = "signature ";
constexpr std::size_t kSha256HexSize = 64;
constexpr std::size_t kMaxValueSize = 64;

// A role or scope word: a few printable characters without spaces.
bool isWord(std::string_view value) {
    if (value.empty() || value.size() > kMaxValueSize)
        return false;
    for (const char c : value) {
        // The colon is allowed for scopes such as "game:3"; capitals are refused.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
        if (!plain)
            return false;
    }
    return true;
}

// True for an empty text as well, so the caller checks the length first.
bool isLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Reads a number of fixed width. The caller makes sure that at + count stays within the text.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string gameScope(std::string_view gameCode) {
    return "game:" + std::string(gameCode);
}

bool isGameScope(std::string_view scope) {
    // Five characters of "game:" and one digit make six, so "game:12" fails.
    return scope.size() == 6 && scope.substr(0, 5) == "game:" && scope[5] >= '0' && scope[5] <= '9';
}

std::string statementBody(const SignedStatement& statement) {
    std::string text = std::string(kStatementHeader) + "\n";
    text += std::string(kRoleKey) + statement.role + "\n";
    text += std::string(kScopeKey) + statement.scope + "\n";
    text += std::string(kEditionKey) + std::to_string(statement.edition) + "\n";
    if (statement.expires)
        text += std::string(kExpiresKey) + utcTimeText(*statement.expires) + "\n";
    text += std::string(kShaKey) + statement.sha256 + "\n";
    return text;
}

// `signature` is the raw bytes; the Base64 form is made here.
std::string statementText(const SignedStatement& statement, std::string_view signature) {
    return statementBody(statement) + std::string(kSignatureKey) + encodeBase64(signature) + "\n";
}

std::optional<ParsedStatement> parseSignedStatement(std::string_view text) {
    if (text.size() > kMaxStatementBytes)
        return std::nullopt;
    std::string_view rest = text;
    // The header line carries no value, so anything but an empty one is refused; "x" makes a
    // missing line fail the same test.
    if (!takeFieldLine(rest, kStatementHeader).value_or("x").empty())
        return std::nullopt;
    ParsedStatement parsed;
    SignedStatement& statement = parsed.statement;
    // These calls must keep the order of the text, since each starts from what the one before left
    // in `rest`.
    const auto role = takeFieldLine(rest, kRoleKey);
    const auto scope = takeFieldLine(rest, kScopeKey);
    const auto edition = takeFieldLine(rest, kEditionKey);
    if (!role || !scope || !edition || !isWord(*role) || !isWord(*scope))
        return std::nullopt;
    statement.role = *role;
    statement.scope = *scope;
    const std::optional<std::uint64_t> editionValue = parseFieldNumber(*edition);
    if (!editionValue)
        return std::nullopt;
    statement.edition = *editionValue;
    if (!takeOptionalField(rest, kExpiresKey, parseUtcTime, statement.expires))
        return std::nullopt;
    const auto sha = takeFieldLine(rest, kShaKey);
    if (!sha || sha->size() != kSha256HexSize || !isLowerHex(*sha))
        return std::nullopt;
    statement.sha256 = *sha;
    // Whatever has been taken so far is the signed part: with 300 bytes of text and 100 left in
    // `rest`, the first 200. It is a view into `text`, whose storage must outlive the result.
    parsed.signedPart = text.substr(0, text.size() - rest.size());
    const auto signatureText = takeFieldLine(rest, kSignatureKey);
    // Text after the signature line would be covered by no signature, so it fails the parse.
    if (!signatureText || !rest.empty())
        return std::nullopt;
    std::optional<std::string> signature = decodeBase64(*signatureText);
    if (!signature || signature->size() != kUpdateSignatureSize)
        return std::nullopt;
    parsed.signature = std::move(*signature);
    return parsed;
}

// Gives an empty text when the digest cannot be computed, so callers can tell failure from a
// digest's 64 characters.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return std::string();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string utcTimeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The length and separators are checked first, which keeps the fixed offsets below in range.
std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    // 2027-01-15T00:00:00Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // With earlier years refused, a result is never negative.
    if (!year || !month || !day || !hour || !minute || !second || *year < 1970)
        return std::nullopt;
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so 2027-01 is stored as 127 and 0.
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    const std::int64_t seconds = timegm(&parts);
    // timegm normalises 02-30 into March: only a text that comes back the same names a moment.
    if (utcTimeText(seconds) != text)
        return std::nullopt;
    return seconds;
}

/*
 * Writes and reads the text form of a key certificate. The writer builds the signed body from the
 * fields and appends the sorted signature lines; the parser takes the same lines off the front of
 * the text in the same order, and refuses the whole text at the first one that does not fit. It
 * checks form only: no signature is verified here, which is why the result carries the signed
 * bytes beside the decoded signatures.
 */
#include "common/KeyCertificate.h"

#include "common/SignedStatement.h"
#include "common/StatementFields.h"
#include "common/UpdateSignature.h"

#include <algorithm>

namespace {

constexpr std::string_view kRoleKey = "role ";
constexpr std::string_view kSigningKeyKey = "key ";
constexpr std::string_view kKeyEditionKey = "key-edition ";
constexpr std::string_view kMaxValidityKey = "max-validity ";
constexpr std::string_view kExpiresKey = "expires ";
constexpr std::string_view kRootSignatureKey = "root-signature ";

std::string rootSignatureLine(const RootSignature& signature) {
    return std::string(kRootSignatureKey) + encodeBase64(signature.rootKey) + " " +
           encodeBase64(signature.signature) + "\n";
}

// The size is checked on the decoded bytes, so valid Base64 of a key or signature of the wrong
// length is refused too.
std::optional<std::string> rawOfSize(std::string_view text, std::size_t size) {
    std::optional<std::string> raw = decodeBase64(text);
    if (!raw || raw->size() != size)
        return std::nullopt;
    return raw;
}

} // namespace

std::string certificateBody(const KeyCertificate& certificate) {
    std::string text = std::string(kCertificateHeader) + "\n";
    text += std::string(kRoleKey) + kRoleSigningKey + "\n";
    text += std::string(kSigningKeyKey) + encodeBase64(certificate.signingKey) + "\n";
    text += std::string(kKeyEditionKey) + std::to_string(certificate.keyEdition) + "\n";
    if (certificate.maxValidityDays)
        text += std::string(kMaxValidityKey) + std::to_string(*certificate.maxValidityDays) + "\n";
    if (certificate.expires)
        text += std::string(kExpiresKey) + utcTimeText(*certificate.expires) + "\n";
    return text;
}

std::string certificateText(const KeyCertificate& certificate,
                            std::vector<RootSignature> signatures) {
    // The order is that of the Base64 text, as the parser compares it, and not of the raw bytes: a
    // key starting with byte 0xF8 encodes to a leading '+', which sorts before the 'A' of a key
    // starting with 0x00.
    std::sort(signatures.begin(), signatures.end(), [](const auto& a, const auto& b) {
        return encodeBase64(a.rootKey) < encodeBase64(b.rootKey);
    });
    std::string text = certificateBody(certificate);
    for (const RootSignature& signature : signatures)
        text += rootSignatureLine(signature);
    return text;
}

std::optional<ParsedCertificate> parseKeyCertificate(std::string_view text) {
    if (text.size() > kMaxCertificateBytes)
        return std::nullopt;
    std::string_view rest = text;
    // A missing header becomes "x", so this one test refuses both a missing header and one with
    // more text behind it.
    if (!takeFieldLine(rest, kCertificateHeader).value_or("x").empty())
        return std::nullopt;
    ParsedCertificate parsed;
    KeyCertificate& certificate = parsed.certificate;
    const auto role = takeFieldLine(rest, kRoleKey);
    const auto key = takeFieldLine(rest, kSigningKeyKey);
    const auto edition = takeFieldLine(rest, kKeyEditionKey);
    if (!role || *role != kRoleSigningKey || !key || !edition)
        return std::nullopt;
    std::optional<std::string> signingKey = rawOfSize(*key, kUpdateKeySize);
    const std::optional<std::uint64_t> keyEdition = parseFieldNumber(*edition);
    if (!signingKey || !keyEdition)
        return std::nullopt;
    certificate.signingKey = std::move(*signingKey);
    certificate.keyEdition = *keyEdition;
    if (!takeOptionalField(rest, kMaxValidityKey, parseFieldNumber, certificate.maxValidityDays) ||
        !takeOptionalField(rest, kExpiresKey, parseUtcTime, certificate.expires))
        return std::nullopt;
    // `rest` now starts at the signature lines: with 300 bytes of text and 140 left, the first 160
    // were signed. This is a view into the caller's text, which must outlive the result.
    parsed.signedPart = text.substr(0, text.size() - rest.size());
    std::string_view previousRoot;
    while (!rest.empty()) {
        const auto line = takeFieldLine(rest, kRootSignatureKey);
        // A missing line also yields npos, so the next test covers it together with a line that
        // has no space. The count is tested before adding, so a 17th signature refuses the
        // certificate.
        const std::size_t space = line ? line->find(' ') : std::string_view::npos;
        if (space == std::string_view::npos || parsed.signatures.size() == kMaxRootSignatures)
            return std::nullopt;
        const std::string_view rootText = line->substr(0, space);
        // Ascending without repeats: one text per certificate, one count per root.
        if (!previousRoot.empty() && rootText <= previousRoot)
            return std::nullopt;
        previousRoot = rootText;
        std::optional<std::string> root = rawOfSize(rootText, kUpdateKeySize);
        std::optional<std::string> signature =
            rawOfSize(line->substr(space + 1), kUpdateSignatureSize);
        if (!root || !signature)
            return std::nullopt;
        parsed.signatures.push_back(RootSignature{std::move(*root), std::move(*signature)});
    }
    if (parsed.signatures.empty())
        return std::nullopt;
    return parsed;
}

/*
 * Makes the certificate with which root keys vouch for a signing key, and guards its use when a
 * tree is published. certifySigningKey builds one body from the terms, has each root sign those
 * same bytes and writes the result. A publish step begins with TreeCertificate::load, which keeps
 * both the parsed fields and the text as read: the later checks judge by the fields, and placeIn
 * writes the text. A step that signs without a certificate calls refuseStrayCertificate instead.
 * Both kinds of step look at a folder's present certificate through certificateIn.
 */
#include "tools/publish/KeyCertifying.h"

#include "common/SignedStatement.h"
#include "common/UpdateSignature.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"
#include "tools/publish/UpdateSigning.h"

#include <system_error>

namespace {

// Gives nothing when the folder has no certificate file, but throws when a file of that name does
// not parse, so callers cannot mistake a damaged certificate for a missing one.
std::optional<KeyCertificate> certificateIn(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kCertificateFileName;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    // The size is checked before the file is read into memory. A failed file_size returns the
    // largest possible number, and so ends in the same error.
    if (std::filesystem::file_size(file, error) > kMaxCertificateBytes || error)
        throw PublishError(file.string() + " is not a key certificate; remove it");
    const std::optional<ParsedCertificate> parsed = parseKeyCertificate(readWholeFile(file));
    if (!parsed)
        throw PublishError(file.string() + " is not a key certificate; remove it");
    return parsed->certificate;
}

} // namespace

std::string certifySigningKey(const std::vector<SigningKey>& roots, const CertificateTerms& terms,
                              const std::filesystem::path& certificateFile) {
    const std::optional<std::string> signingKey = parseUpdateKeyLine(terms.signingKeyLine);
    if (!signingKey)
        throw PublishError("--signing-key takes the public key line `publish keygen` printed "
                           "for the signing key (Base64 of 32 bytes)");
    KeyCertificate certificate;
    certificate.signingKey = *signingKey;
    certificate.keyEdition = terms.keyEdition;
    certificate.maxValidityDays = terms.maxValidityDays;
    certificate.expires = terms.expires;
    // Every root signs this one body, and certificateText gets the same fields below, so
    // `certificate` must not change from here on.
    const std::string body = certificateBody(certificate);
    std::vector<RootSignature> signatures;
    for (const SigningKey& root : roots) {
        // The key line is decoded again so that the root can be compared, byte for byte, with the
        // decoded signing key and the roots before it.
        const std::optional<std::string> rootKey = parseUpdateKeyLine(root.publicKeyLine());
        for (const RootSignature& earlier : signatures)
            if (earlier.rootKey == *rootKey)
                throw PublishError("the same root key is given twice");
        if (*rootKey == certificate.signingKey)
            throw PublishError("a root cannot certify itself: sign with a key of its own "
                               "(`publish keygen`) and keep the root offline");
        signatures.push_back(RootSignature{*rootKey, root.sign(body)});
    }
    // Duplicates have been refused by now, so this counts distinct roots; exactly
    // kMaxRootSignatures of them still pass. Nothing has been written yet.
    if (signatures.size() > kMaxRootSignatures)
        throw PublishError("at most " + std::to_string(kMaxRootSignatures) +
                           " roots can sign a certificate");
    const std::string text = certificateText(certificate, std::move(signatures));
    writeFileAtomically(certificateFile, text);
    return text;
}

TreeCertificate TreeCertificate::load(const std::filesystem::path& certificateFile,
                                      const SigningKey& signingKey, std::int64_t now) {
    TreeCertificate loaded;
    loaded.m_text = readWholeFile(certificateFile);
    const std::optional<ParsedCertificate> parsed = parseKeyCertificate(loaded.m_text);
    if (!parsed)
        throw PublishError(certificateFile.string() +
                           " is not a key certificate as `publish certify` writes it");
    loaded.m_certificate = parsed->certificate;
    if (encodeBase64(loaded.m_certificate.signingKey) != signingKey.publicKeyLine())
        throw PublishError(certificateFile.string() +
                           " certifies another key than the one given with --sign");
    // The expiry second itself counts as expired: with expires 1000, a `now` of 999 passes and
    // 1000 throws. A certificate without an expiry skips this check.
    if (loaded.m_certificate.expires && now >= *loaded.m_certificate.expires)
        throw PublishError(certificateFile.string() + " expired at " +
                           utcTimeText(*loaded.m_certificate.expires) +
                           "; certify the signing key again with the root");
    return loaded;
}

void TreeCertificate::checkStatementExpiry(std::optional<std::int64_t> expires,
                                           std::int64_t now) const {
    // Without a max-validity in the certificate, statements may live for any time, or have no
    // expiry at all.
    if (!m_certificate.maxValidityDays)
        return;
    const std::string most = std::to_string(*m_certificate.maxValidityDays);
    if (!expires)
        throw PublishError("the certificate's max-validity lets statements live " + most +
                           " days at most: give --expires DAYS, up to " + most);
    // The lifetime counts from `now`, and the limit itself is allowed: with a max-validity of 30,
    // expiry may lie exactly 30 * kSecondsPerDay ahead, but not a second more. The cast keeps the
    // comparison signed, so an expiry in the past gives a negative lifetime and passes here.
    if (*expires - now > static_cast<std::int64_t>(*m_certificate.maxValidityDays) * kSecondsPerDay)
        throw PublishError("--expires goes beyond the certificate's max-validity of " + most +
                           " days; programs would refuse the statements");
}

void TreeCertificate::checkReplaces(const std::filesystem::path& folder) const {
    const std::optional<KeyCertificate> present = certificateIn(folder);
    // An equal edition passes, so the same certificate can be placed again by each publish: 5 over
    // 5 is accepted, 4 over 5 throws.
    if (present && present->keyEdition > m_certificate.keyEdition)
        throw PublishError((folder / kCertificateFileName).string() + " has key edition " +
                           std::to_string(present->keyEdition) + ", the one given " +
                           std::to_string(m_certificate.keyEdition) +
                           "; programs that took the newer one refuse the older");
}

void TreeCertificate::placeIn(const std::filesystem::path& folder) const {
    checkReplaces(folder);
    writeFileAtomically(folder / kCertificateFileName, m_text);
}

void refuseStrayCertificate(const std::filesystem::path& folder) {
    if (certificateIn(folder))
        throw PublishError((folder / kCertificateFileName).string() +
                           " certifies a signing key: give it with --certificate, or remove "
                           "it to sign with the root key itself");
}

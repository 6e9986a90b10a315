#pragma once

#include "common/KeyCertificate.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class SigningKey;

// What a root vouches for when it certifies a signing key (common/KeyCertificate.h).
struct CertificateTerms {
    std::string signingKeyLine; // the signing key's public key line, as keygen prints it
    std::uint64_t keyEdition = 0;
    std::optional<std::uint64_t> maxValidityDays;
    std::optional<std::int64_t> expires; // seconds since 1970 (UTC)
};

// Writes `certificateFile`: the certificate for `terms`, signed by every one of `roots`.
// Returns its text. Throws PublishError.
std::string certifySigningKey(const std::vector<SigningKey>& roots, const CertificateTerms& terms,
                              const std::filesystem::path& certificateFile);

// A certificate given to a publish step, checked before anything is written: it must be one
// certificate, vouch for the key that signs and still be in force.
class TreeCertificate {
public:
    // Throws PublishError when the file cannot be read, is not a certificate, certifies
    // another key than `signingKey`'s or has expired at `now`.
    static TreeCertificate load(const std::filesystem::path& certificateFile,
                                const SigningKey& signingKey, std::int64_t now);

    const KeyCertificate& certificate() const { return m_certificate; }

    // Throws PublishError when programs would refuse a statement with this expiry, checked at
    // `now`, because it lives longer than the certificate allows.
    void checkStatementExpiry(std::optional<std::int64_t> expires, std::int64_t now) const;

    // Throws PublishError when `folder` holds a certificate of a higher key edition:
    // programs that took that one would refuse this one.
    void checkReplaces(const std::filesystem::path& folder) const;
    // Puts the certificate into `folder` as signing-key.dat, after the check above.
    void placeIn(const std::filesystem::path& folder) const;

private:
    std::string m_text;
    KeyCertificate m_certificate;
};

// Throws PublishError when `folder` holds a certificate although the step signs without one:
// programs would then refuse every statement there, the key not being the certified one.
void refuseStrayCertificate(const std::filesystem::path& folder);

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A key certificate: the update root's word that one signing key may sign statements
// (common/SignedStatement.h), from which key edition on and for how long. The root keys the
// programs carry only ever sign certificates and can stay offline; the signing key that sits
// on the publishing machine can be replaced through the update channel by certifying a new
// one with a higher key edition. It lies in a tree beside the digest files as
// signing-key.dat:
//
//   orben-key-certificate 1
//   role signing-key
//   key <Base64 of the signing key's 32 raw Ed25519 public key bytes>
//   key-edition 2
//   max-validity 30                      (optional: days a statement may live)
//   expires 2027-06-01T00:00:00Z         (optional)
//   root-signature <Base64 root public key> <Base64 of its Ed25519 signature>
//   root-signature ...                   (one line per root that signed, ascending)
//
// Every root signs the same bytes: every line above the first root-signature line. Every
// line ends with a line feed, the fields come in this order, root-signature lines are sorted
// by their root key's Base64 text without repeats, and each value has one spelling only, so
// that one certificate has exactly one text.

inline constexpr char kCertificateHeader[] = "orben-key-certificate 1";
inline constexpr char kRoleSigningKey[] = "signing-key";
// The certificate's name in a tree, in the folder of the digest files it vouches for.
inline constexpr char kCertificateFileName[] = "signing-key.dat";
// Room for kMaxRootSignatures signatures and the fields; a longer answer is not one.
inline constexpr std::size_t kMaxCertificateBytes = 4096;
inline constexpr std::size_t kMaxRootSignatures = 16;
inline constexpr std::int64_t kSecondsPerDay = 86400;

struct KeyCertificate {
    std::string signingKey; // the 32 raw public key bytes
    std::uint64_t keyEdition = 0;
    std::optional<std::uint64_t> maxValidityDays;
    std::optional<std::int64_t> expires; // seconds since 1970 (UTC)
};

struct RootSignature {
    std::string rootKey;   // the root's 32 raw public key bytes
    std::string signature; // 64 raw bytes over the certificate's body
};

// The text every root signs: every line but the root-signature lines.
std::string certificateBody(const KeyCertificate& certificate);
// The whole certificate: the body and the signatures, put in their order.
std::string certificateText(const KeyCertificate& certificate,
                            std::vector<RootSignature> signatures);

struct ParsedCertificate {
    KeyCertificate certificate;
    std::string_view signedPart;
    std::vector<RootSignature> signatures;
};
// Reads a certificate's text; nothing when it is not exactly one certificate of this version.
std::optional<ParsedCertificate> parseKeyCertificate(std::string_view text);

#pragma once

#include "common/SignedStatement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Signed digest files. Beside each digest file a server may publish NAME.sig, a signed
// statement (common/SignedStatement.h) naming the file's digest, role, scope and edition. A
// program that knows the update key accepts a digest file only with a statement that
// verifies and speaks of that file, in the role and scope the program is fetching, at an
// edition no older than the last it accepted. So whoever sits between the player and the
// server can hand it neither a launcher, catalogue or game file of their own nor another
// genuine file in the wrong place or an outdated one.

// The key file that lies in a program's own folder; it wins over the key built in.
inline constexpr char kUpdateKeyFileName[] = "orben-update.pub";
inline constexpr std::size_t kUpdateKeySize = 32;       // raw Ed25519 public key
inline constexpr std::size_t kUpdateSignatureSize = 64; // raw Ed25519 signature
inline constexpr char kSignatureSuffix[] = ".sig";

// Standard Base64 (RFC 4648) with padding. Decoding refuses any other character, missing or
// misplaced padding and non-zero spare bits, so one signature has exactly one text.
std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

// The keys a program trusts: the roots. A root vouches for signing keys through key
// certificates (common/KeyCertificate.h); only a tree without a certificate may have its
// statements signed by a root itself, as before certificates existed. The key file (or the
// key built in) holds one Base64 key line per root and may hold one line "threshold K": a
// certificate then needs valid signatures by K different roots (1 when not given).
struct UpdateKey {
    enum class Source {
        None,  // no key: digest files are taken as they come
        Build, // the key the build was configured with
        File,  // orben-update.pub in the program's folder
    };
    Source source = Source::None;
    std::vector<std::string> roots; // 32 raw bytes each; empty when the key is unusable
    std::size_t threshold = 1;
    std::string problem; // why a configured key is unusable (then nothing verifies)

    // A configured key that cannot be used still counts as present: an update is then
    // refused rather than taken unchecked.
    bool present() const { return source != Source::None; }
    bool usable() const { return !roots.empty() && threshold >= 1 && threshold <= roots.size(); }
};

// Reads a key line: one line of Base64 naming 32 bytes, white space around it allowed.
std::optional<std::string> parseUpdateKeyLine(std::string_view text);

// Reads a key file's text into `key`'s roots and threshold: key lines, at most one
// "threshold K" line with K from 1 to the number of keys, blank lines allowed. False, with
// the reason in `problem`, for anything else.
bool parseUpdateKeyText(std::string_view text, UpdateKey& key, std::string& problem);

// The key file's text for `key`'s roots and threshold, as the launcher gives it to a patcher.
std::string updateKeyFileText(const UpdateKey& key);

// The key for a program in `programFolder`: orben-update.pub there when the file exists,
// otherwise `builtIn` (Base64) when it is not empty, otherwise none. Anything by that name
// that is not a readable key (a link to nothing included) is an unusable key.
UpdateKey loadUpdateKey(const std::string& programFolder, std::string_view builtIn);

// The key for the program file at `programPath`: its folder and the key built in.
UpdateKey loadUpdateKeyBeside(const std::string& programPath);

// The running program's key.
UpdateKey loadProgramUpdateKey();

// The key the build was configured with; empty when none.
std::string_view builtInUpdateKey();

enum class SignatureCheck {
    Valid,
    Missing,      // the statement could not be fetched
    Malformed,    // not one statement of the current version
    Wrong,        // the signature does not verify with a root key (no certificate in the tree)
    KeyUnusable,  // the configured key is broken, so nothing can verify
    OtherFile,    // a genuine statement about other bytes
    WrongRole,    // a genuine statement about another kind of file
    WrongScope,   // a genuine statement about another channel or game
    OlderEdition, // older than the edition accepted before
    Expired,      // past the date the publisher gave it
    // The key certificate beside the digest files:
    NoCertificate,        // none, where the statement needs one
    CertificateMalformed, // not one certificate of the current version: refused whole
    TooFewRootSignatures, // fewer valid root signatures than the threshold
    OlderKeyEdition,      // a lower key edition than the one accepted before
    CertificateExpired,   // past the date the root gave it
    OutlivesMaxValidity,  // the statement lives longer than the certificate allows
    UnknownSigningKey,    // the statement is not signed by the certified signing key
};

// What the program is fetching: the statement must speak of exactly this.
struct StatementExpectation {
    std::string role;
    // The scope required; empty for an update list of any game (a Patcher that has not yet
    // been told or kept its game).
    std::string scope;
    std::uint64_t lowestEdition = 0; // 0: none accepted before
    std::int64_t now = 0;            // seconds since 1970, for the expiry date
    // The lowest key edition of a certificate still acceptable; 0 when none was accepted,
    // and only then may a tree without a certificate have its statements signed by a root.
    // A certificate of a higher key edition than this retires the signing key that the floors
    // above were accepted under, so `lowestEdition` does not bind it.
    std::uint64_t lowestKeyEdition = 0;
};

// A statement that verified, and the key edition of the certificate it was signed under
// (0: signed by a root, no certificate in the tree).
struct VerifiedStatement {
    SignedStatement statement;
    std::uint64_t keyEdition = 0;
};

// Checks a statement's text against the digest file's bytes and, when the tree holds one,
// the key certificate's text (nothing: no certificate in the tree); on Valid `accepted` (when
// given) receives the statement and its key edition.
SignatureCheck verifyTreeStatement(const UpdateKey& key,
                                   std::optional<std::string_view> certificate,
                                   std::string_view digestBytes, std::string_view statementText,
                                   const StatementExpectation& expected,
                                   VerifiedStatement* accepted = nullptr);

// The same for a tree without a certificate.
SignatureCheck verifyStatement(const UpdateKey& key, std::string_view digestBytes,
                               std::string_view statementText, const StatementExpectation& expected,
                               SignedStatement* accepted = nullptr);

// Fetches the key certificate in the folder of digestUrl (capped), then digestUrl + ".sig",
// and checks both against `digestBytes`, the digest file as it was fetched from digestUrl.
// Anything but Valid is logged at warning level with the address of what was wrong.
SignatureCheck fetchAndVerifyStatement(const UpdateKey& key, const std::string& digestUrl,
                                       std::string_view digestBytes,
                                       const StatementExpectation& expected,
                                       VerifiedStatement* accepted = nullptr);

// The address of the key certificate for the digest file at `digestUrl`.
std::string certificateUrlFor(const std::string& digestUrl);

// Seconds since 1970 now.
std::int64_t secondsNow();

// A short text for a log line.
const char* signatureCheckText(SignatureCheck check);

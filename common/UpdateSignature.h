#pragma once

#include "common/SignedStatement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

struct UpdateKey {
    enum class Source {
        None,  // no key: digest files are taken as they come
        Build, // the key the build was configured with
        File,  // orben-update.pub in the program's folder
    };
    Source source = Source::None;
    std::string raw;     // the 32 key bytes; empty when the key is unusable
    std::string problem; // why a configured key is unusable (then nothing verifies)

    // A configured key that cannot be used still counts as present: an update is then
    // refused rather than taken unchecked.
    bool present() const { return source != Source::None; }
};

// Reads a key line: one line of Base64 naming 32 bytes, white space around it allowed.
std::optional<std::string> parseUpdateKeyLine(std::string_view text);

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
    Wrong,        // the signature does not verify with this key
    KeyUnusable,  // the configured key is broken, so nothing can verify
    OtherFile,    // a genuine statement about other bytes
    WrongRole,    // a genuine statement about another kind of file
    WrongScope,   // a genuine statement about another channel or game
    OlderEdition, // older than the edition accepted before
    Expired,      // past the date the publisher gave it
};

// What the program is fetching: the statement must speak of exactly this.
struct StatementExpectation {
    std::string role;
    // The scope required; empty for an update list of any game (a Patcher that has not yet
    // been told or kept its game).
    std::string scope;
    std::uint64_t lowestEdition = 0; // 0: none accepted before
    std::int64_t now = 0;            // seconds since 1970, for the expiry date
};

// Checks a statement's text against the digest file's bytes; on Valid `accepted` (when
// given) receives the statement.
SignatureCheck verifyStatement(const UpdateKey& key, std::string_view digestBytes,
                               std::string_view statementText, const StatementExpectation& expected,
                               SignedStatement* accepted = nullptr);

// Fetches digestUrl + ".sig" and checks it against `digestBytes`, the digest file as it was
// fetched from digestUrl. Anything but Valid is logged at warning level with the address.
SignatureCheck fetchAndVerifyStatement(const UpdateKey& key, const std::string& digestUrl,
                                       std::string_view digestBytes,
                                       const StatementExpectation& expected,
                                       SignedStatement* accepted = nullptr);

// Seconds since 1970 now.
std::int64_t secondsNow();

// A short text for a log line.
const char* signatureCheckText(SignatureCheck check);

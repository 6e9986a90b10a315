#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Signed digest files. Beside each digest file a server may publish NAME.sig: one line, the
// Base64 of the Ed25519 signature over the digest file's bytes. A program that knows the
// update key accepts a digest file only with a signature that verifies, so whoever sits
// between the player and the server cannot hand it a launcher, catalogue or game file of
// their own together with the matching digest.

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
// otherwise `builtIn` (Base64) when it is not empty, otherwise none.
UpdateKey loadUpdateKey(const std::string& programFolder, std::string_view builtIn);

// The key for the program file at `programPath`: its folder and the key built in.
UpdateKey loadUpdateKeyBeside(const std::string& programPath);

// The running program's key.
UpdateKey loadProgramUpdateKey();

// The key the build was configured with; empty when none.
std::string_view builtInUpdateKey();

enum class SignatureCheck {
    Valid,
    Missing,     // the signature file could not be fetched
    Malformed,   // not one line of Base64 naming 64 bytes
    Wrong,       // does not verify for these bytes with this key
    KeyUnusable, // the configured key is broken, so nothing can verify
};

// Checks a signature file's text against the signed bytes.
SignatureCheck verifyUpdateSignature(const UpdateKey& key, std::string_view signedBytes,
                                     std::string_view signatureText);

// Fetches digestUrl + ".sig" and checks it against `digestBytes`, the digest file as it was
// fetched from digestUrl. Anything but Valid is logged at warning level with the address.
SignatureCheck fetchAndVerifySignature(const UpdateKey& key, const std::string& digestUrl,
                                       std::string_view digestBytes);

// A short text for a log line.
const char* signatureCheckText(SignatureCheck check);

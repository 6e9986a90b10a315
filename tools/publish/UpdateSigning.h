#pragma once

#include "common/SignedStatement.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

// The private Ed25519 key that signs the digest files. Kept in a PEM file (PKCS #8, not
// encrypted, readable by its owner only), the form `openssl pkey` and most tools read.
class SigningKey {
public:
    // Throws PublishError when the file cannot be read or holds no Ed25519 private key.
    static SigningKey load(const std::filesystem::path& keyFile);

    // The public key line the programs are given: Base64 of the 32 raw key bytes.
    std::string publicKeyLine() const;
    // The 64-byte signature over `bytes`.
    std::string sign(std::string_view bytes) const;

private:
    friend std::string generateSigningKey(const std::filesystem::path& keyFile);
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    explicit SigningKey(EVP_PKEY* key) : m_key(key) {}
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

// Writes a new private key to `keyFile` with mode 0600 and returns its public key line.
// Never replaces an existing file: losing a signing key locks out every program that knows
// it. Throws PublishError.
std::string generateSigningKey(const std::filesystem::path& keyFile);

// The whole of a file the operator gave; throws PublishError when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// What a statement says besides the digest file's own digest.
struct StatementTerms {
    std::string role;
    std::string scope;
    std::optional<std::uint64_t> edition; // the next after the one already published when unset
    std::optional<std::int64_t> expires;  // seconds since 1970 (UTC); never when unset
};

// Writes digestFile + ".sig": the signed statement (common/SignedStatement.h) about the
// digest file's bytes as they are on disk, which are the bytes the server sends. Returns the
// statement written.
SignedStatement signDigestFile(const SigningKey& key, const std::filesystem::path& digestFile,
                               const StatementTerms& terms);

// The edition of the statement beside `digestFile` from an earlier run; 0 when there is none
// or it is not a statement.
std::uint64_t publishedEdition(const std::filesystem::path& digestFile);

// Removes a signature left beside a digest file by an earlier signed edition; it no longer
// matches. True when there was one.
bool removeStaleSignature(const std::filesystem::path& digestFile);

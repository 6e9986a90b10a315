/*
 * Loads, creates and uses Ed25519 keys through OpenSSL, and writes, reads back or removes the
 * signed statement beside a digest file. signDigestFile hashes the digest file as it lies on disk,
 * has the key sign the statement body and stores both as the signature file, so the digest file
 * must be in its final form first. That signature file is also the memory between runs:
 * publishedEdition reads the last edition from it, and the next one is counted from there.
 */
#include "tools/publish/UpdateSigning.h"

#include "common/UpdateSignature.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateKeyMode = 0600;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Takes the oldest entry of OpenSSL's error queue, usually the root cause, and clears the rest so
// that a later failure does not report a leftover.
std::string opensslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Never ask for a passphrase on the terminal: publish runs unattended.
int refusePassphrase(char*, int, int, void*) {
    // A negative length means failure to OpenSSL, so an encrypted key makes the PEM reader return
    // null and load throws. With no callback at all OpenSSL would prompt.
    return -1;
}

} // namespace

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PublishError("cannot read " + path.string() + ": " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PublishError("cannot read " + path.string());
    return bytes;
}

void SigningKey::Free::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

SigningKey SigningKey::load(const std::filesystem::path& keyFile) {
    const std::string pem = readWholeFile(keyFile);
    // The BIO reads straight from the memory of `pem` without copying it, so `pem` has to outlive
    // it; the order of declaration sees to that.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        throw PublishError("cannot read the signing key: " + opensslError());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr);
    if (!key)
        throw PublishError(keyFile.string() +
                           " holds no readable private key (an unencrypted PEM key as "
                           "`publish keygen` writes it): " +
                           opensslError());
    // The raw pointer gets its owner before the type check, so the throw below frees the key.
    SigningKey signingKey(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw PublishError(keyFile.string() + " is not an Ed25519 key; make one with "
                                              "`publish keygen KEYFILE`");
    // Only a warning: a failed stat is passed over and the key is still used. The mask 077 covers
    // group and others, so mode 0640 leaves 040 and warns, while 0600 leaves 0.
    struct stat info {};
    if (::stat(keyFile.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
        std::fprintf(stderr,
                     "publish: warning: %s can be read by other users; "
                     "chmod 600 it (whoever has it can sign updates)\n",
                     keyFile.c_str());
    return signingKey;
}

std::string SigningKey::publicKeyLine() const {
    unsigned char raw[kUpdateKeySize];
    std::size_t size = sizeof raw;
    // `size` goes in as the room in the buffer and comes back as the bytes written; anything but
    // the full key size counts as a failure.
    if (EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size) != 1 || size != sizeof raw)
        throw PublishError("cannot read the public half of the signing key: " + opensslError());
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string SigningKey::sign(std::string_view bytes) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    unsigned char signature[kUpdateSignatureSize];
    std::size_t size = sizeof signature;
    // Ed25519 hashes the message itself: no digest is named and the message goes in whole.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        size != sizeof signature)
        throw PublishError("cannot sign: " + opensslError());
    return std::string(reinterpret_cast<const char*>(signature), size);
}

// The key and its public line are made in memory before the file is created, so a failure in
// OpenSSL up to there leaves nothing on disk.
std::string generateSigningKey(const std::filesystem::path& keyFile) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &generated) != 1)
        throw PublishError("cannot generate a key: " + opensslError());
    SigningKey key(generated);
    const std::string publicLine = key.publicKeyLine();

    // Created with owner-only access from the start, so the key is never readable by others,
    // not even for a moment.
    const int fd =
        ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateKeyMode);
    if (fd < 0) {
        // O_EXCL makes the test for an existing file and the creation a single step, so no other
        // process can slip a file in between.
        if (errno == EEXIST)
            throw PublishError(keyFile.string() +
                               " exists; publish keygen never replaces a key (move it away "
                               "first if you really mean to retire it)");
        throw PublishError("cannot create " + keyFile.string() + ": " + std::strerror(errno));
    }
    // On success the stream owns `fd`; on failure `fd` is still open and is closed directly
    // further down.
    std::FILE* file = ::fdopen(fd, "wb");
    // The umask may have taken bits from the mode given to open; fchmod sets it exactly. A null
    // cipher writes the key unencrypted.
    bool written =
        file && ::fchmod(fd, kPrivateKeyMode) == 0 &&
        PEM_write_PrivateKey(file, key.m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The order matters: fflush hands the stdio buffer to the kernel, and only then can fsync
    // bring it to the disk.
    written = written && std::fflush(file) == 0 && ::fsync(fd) == 0;
    const bool closed = file ? std::fclose(file) == 0 : ::close(fd) == 0;
    // A half-written key file is removed; left in place, it would also make the next keygen fail
    // with EEXIST.
    if (!written || !closed) {
        ::unlink(keyFile.c_str());
        throw PublishError("cannot write " + keyFile.string());
    }
    return publicLine;
}

std::uint64_t publishedEdition(const std::filesystem::path& digestFile) {
    std::filesystem::path sigFile = digestFile;
    sigFile += kSignatureSuffix;
    std::error_code error;
    // The size is checked before reading, so a huge file is never loaded. If file_size fails it
    // returns the largest value, which also ends in 0.
    if (!std::filesystem::is_regular_file(sigFile, error) ||
        std::filesystem::file_size(sigFile, error) > kMaxStatementBytes)
        return 0;
    const std::string text = readWholeFile(sigFile);
    const std::optional<ParsedStatement> parsed = parseSignedStatement(text);
    return parsed ? parsed->statement.edition : 0;
}

SignedStatement signDigestFile(const SigningKey& key, const std::filesystem::path& digestFile,
                               const StatementTerms& terms) {
    SignedStatement statement;
    statement.role = terms.role;
    statement.scope = terms.scope;
    // Read before the new statement replaces the old one. With edition 4 published the result is
    // 5; with no statement it is 0 + 1 = 1.
    statement.edition = terms.edition ? *terms.edition : publishedEdition(digestFile) + 1;
    statement.expires = terms.expires;
    statement.sha256 = sha256Hex(readWholeFile(digestFile));
    const std::string signature = key.sign(statementBody(statement));
    std::filesystem::path sigFile = digestFile;
    sigFile += kSignatureSuffix;
    writeFileAtomically(sigFile, statementText(statement, signature));
    return statement;
}

bool removeStaleSignature(const std::filesystem::path& digestFile) {
    std::filesystem::path sigFile = digestFile;
    sigFile += kSignatureSuffix;
    std::error_code error;
    // A file that is not there gives false without an error, so an unsigned tree passes quietly;
    // `error` is set for real failures.
    const bool removed = std::filesystem::remove(sigFile, error);
    if (error)
        throw PublishError("cannot remove the old signature " + sigFile.string() + ": " +
                           error.message());
    return removed;
}

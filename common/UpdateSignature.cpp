/*
 * Decides whether a digest file fetched from a server may be accepted. The program's root keys are
 * loaded from a file or from the build, then the certificate and the statement are downloaded and
 * checked together. The check first settles who may sign, either the key named by a certificate or
 * the roots themselves, then tests the signature, and only after that compares what the statement
 * says with what the caller expects. The first test that fails decides the result. Nothing is
 * remembered between calls: the editions accepted before come in with the expectation, so the
 * caller has to keep them.
 */
#include "common/UpdateSignature.h"

#include "common/Download.h"
#include "common/HtmlLog.h"
#include "common/KeyCertificate.h"
#include "common/StatementFields.h"
#include "platform/FileContents.h"
#include "platform/Path.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/stat.h>

#ifndef ORBEN_UPDATE_PUBLIC_KEY
#define ORBEN_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// The position of a character is its six-bit value; base64Value is the inverse and must stay in
// step.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet. That includes '=', which decodeBase64 handles before
// it calls here.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The result is a view into `text` and lives no longer than it. Dropping '\r' lets a key file with
// Windows line ends read like any other.
std::string_view trimLine(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// These deleters let ed25519Verify return early at any point without leaking the OpenSSL objects.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519Verify(const std::string& rawKey, const std::string& signature,
                   std::string_view message) {
    // A raw key of the wrong length gives a null pointer here, which ends as "does not verify"
    // rather than as a separate error.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
        rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    // Ed25519 hashes the message itself, so no digest is named and the message goes in whole.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may also return a negative number for an error, which would
    // count as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

constexpr std::string_view kThresholdWord = "threshold";

// Counts the roots of `key` whose signature over the certificate verifies; each root once,
// and signatures by keys the program does not know count for nothing.
std::size_t validRootSignatures(const UpdateKey& key, const ParsedCertificate& parsed) {
    std::size_t valid = 0;
    // The loop runs over the program's roots, not over the certificate's signatures. With a
    // threshold of 2, a certificate signed twice by the same root therefore still counts 1.
    for (const std::string& root : key.roots) {
        const auto byRoot = [&root](const RootSignature& s) { return s.rootKey == root; };
        // Only the first signature listed for a root is tried; a later one by the same root is not
        // looked at.
        const auto found = std::find_if(parsed.signatures.begin(), parsed.signatures.end(), byRoot);
        if (found != parsed.signatures.end() &&
            ed25519Verify(root, found->signature, parsed.signedPart))
            ++valid;
    }
    return valid;
}

SignatureCheck checkCertificate(const UpdateKey& key, const ParsedCertificate& parsed,
                                const StatementExpectation& expected) {
    // This comes first because the expiry and edition below mean nothing until enough roots have
    // signed them.
    if (validRootSignatures(key, parsed) < key.threshold)
        return SignatureCheck::TooFewRootSignatures;
    const KeyCertificate& certificate = parsed.certificate;
    if (certificate.expires && expected.now >= *certificate.expires)
        return SignatureCheck::CertificateExpired;
    // An equal edition passes, since the same certificate is met again at each update.
    if (certificate.keyEdition < expected.lowestKeyEdition)
        return SignatureCheck::OlderKeyEdition;
    return SignatureCheck::Valid;
}

// What a refusal is about: the certificate, or the statement.
bool isCertificateCheck(SignatureCheck check) {
    // Selects the address that fetchAndVerifyStatement logs. OutlivesMaxValidity and
    // UnknownSigningKey take the default: there the certificate passed and the statement was
    // refused.
    switch (check) {
    case SignatureCheck::NoCertificate:
    case SignatureCheck::CertificateMalformed:
    case SignatureCheck::TooFewRootSignatures:
    case SignatureCheck::OlderKeyEdition:
    case SignatureCheck::CertificateExpired:
        return true;
    default:
        return false;
    }
}

// Fetches a short text whole; a longer body fails as TooLarge before more of it is kept.
DownloadResult fetchSmallText(const std::string& url, std::size_t cap, std::string& text) {
    DownloadCallbacks callbacks;
    callbacks.maxBytes = cap;
    return downloadToSink(
        url,
        [&text](const char* data, std::size_t size) {
            // After a failed download `text` may hold part of the body, so callers must look at
            // the result before the text.
            text.append(data, size);
            return true;
        },
        callbacks);
}

} // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    // Each started group of three bytes becomes four characters: 32 bytes make 11 groups, so 44
    // characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < take ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // A group of `take` bytes fills take + 1 characters and the rest is padding. The single
        // byte "M" (0x4D) gives the group 0x4D0000, whose first two six-bit values are 19 and 16,
        // so the text is "TQ==".
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= take ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    // An empty text passes and decodes to no bytes; a caller that needs a certain length must
    // check it, as parseUpdateKeyLine does.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last group, at most two characters.
                if (!last || j < 2)
                    return std::nullopt;
                ++padding;
                // Padding still shifts in six zero bits, so a group always has 24 bits and its
                // bytes stay at the same places.
                group <<= 6;
                continue;
            }
            const int value = base64Value(c);
            // The second test refuses a character after padding, as in "TQ=A".
            if (value < 0 || padding > 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves over must be zero, or two texts would decode alike.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        // "TQ==" arrives as 0x4D0000 and keeps one byte, 0x4D. "TR==" would make 0x4D1000 and has
        // been refused above, though its first byte is the same.
        const int keep = 3 - padding;
        for (int j = 0; j < keep; ++j)
            bytes += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
    }
    return bytes;
}

std::optional<std::string> parseUpdateKeyLine(std::string_view text) {
    std::optional<std::string> raw = decodeBase64(trimLine(text));
    if (!raw || raw->size() != kUpdateKeySize)
        return std::nullopt;
    return raw;
}

bool parseUpdateKeyText(std::string_view text, UpdateKey& key, std::string& problem) {
    // Collected here and moved into `key` only at the end, so a text that fails leaves the
    // caller's roots and threshold as they were.
    std::vector<std::string> roots;
    std::optional<std::uint64_t> threshold;
    std::string_view rest = text;
    for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
        const std::size_t end = rest.find('\n');
        // On a last line without '\n', `end` is npos and substr takes everything that remains.
        const std::string_view line = trimLine(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty())
            continue;
        // Tried as a key first, so a Base64 key that happens to begin with the letters of the
        // threshold word is still read as a root.
        std::optional<std::string> root = parseUpdateKeyLine(line);
        if (!root && line.starts_with(kThresholdWord)) {
            const std::optional<std::uint64_t> value =
                parseFieldNumber(trimLine(line.substr(kThresholdWord.size())));
            // The word must be followed by a blank or tab: "threshold 2" reads, "threshold2" does
            // not. A second threshold line is refused even when it repeats the same number.
            if (threshold || !value || line.size() == kThresholdWord.size() ||
                (line[kThresholdWord.size()] != ' ' && line[kThresholdWord.size()] != '\t')) {
                problem = "第" + std::to_string(lineNumber) + "行的 threshold 无效或重复。";
                return false;
            }
            threshold = value;
            continue;
        }
        if (!root) {
            problem = "第" + std::to_string(lineNumber) +
                      "行既不是一行32字节公钥的Base64，也不是“threshold 数目”。";
            return false;
        }
        // validRootSignatures counts once per entry in this list, so a root listed twice would
        // meet a threshold of 2 alone.
        if (std::find(roots.begin(), roots.end(), *root) != roots.end()) {
            problem = "第" + std::to_string(lineNumber) + "行的公钥重复。";
            return false;
        }
        roots.push_back(std::move(*root));
    }
    if (roots.empty()) {
        problem = "不是一行32字节公钥的Base64。";
        return false;
    }
    // Tested after the loop because the threshold line may stand before the keys. A threshold of 3
    // with two roots could never be met.
    if (threshold && (*threshold > roots.size() || *threshold > kMaxRootSignatures)) {
        problem = "threshold 大于公钥的数目。";
        return false;
    }
    key.roots = std::move(roots);
    // Never 0, as parseFieldNumber refuses it; a threshold of 0 would let a certificate without
    // any signature pass.
    key.threshold = static_cast<std::size_t>(threshold.value_or(1));
    return true;
}

std::string updateKeyFileText(const UpdateKey& key) {
    std::string text;
    for (const std::string& root : key.roots)
        text += encodeBase64(root) + "\n";
    // The default of 1 is left out; parseUpdateKeyText puts it back when reading.
    if (key.threshold != 1)
        text += std::string(kThresholdWord) + " " + std::to_string(key.threshold) + "\n";
    return text;
}

UpdateKey loadUpdateKey(const std::string& programFolder, std::string_view builtIn) {
    UpdateKey key;
    const std::string keyFile = programFolder + "/" + kUpdateKeyFileName;
    int error = 0;
    std::string problem;
    if (std::optional<std::string> text = readFileContents(keyFile, &error)) {
        key.source = UpdateKey::Source::File;
        // A bad key file does not fall through to the built-in key: the function returns with no
        // roots, so usable() is false while present() is true.
        if (!parseUpdateKeyText(*text, key, problem))
            key.problem = keyFile + " " + problem;
        return key;
    }
    // Anything by that name that cannot be read, a link to nothing included, refuses: without
    // it the programs would fall back to a weaker key or none, which is exactly what
    // tampering with it would aim for.
    struct stat entry;
    // Reading a dangling link also reports ENOENT, but lstat looks at the link itself and finds
    // it. Only when both find nothing does the file count as absent.
    if (error != ENOENT || ::lstat(keyFile.c_str(), &entry) == 0) {
        key.source = UpdateKey::Source::File;
        key.problem = keyFile + " 无法读取：" + std::strerror(error);
        return key;
    }
    if (!builtIn.empty()) {
        key.source = UpdateKey::Source::Build;
        if (!parseUpdateKeyText(builtIn, key, problem))
            key.problem = "程序内置的更新公钥无效：" + problem;
    }
    // With neither a file nor a built-in key the source is still None, which present() reports as
    // no key.
    return key;
}

std::string_view builtInUpdateKey() {
    return ORBEN_UPDATE_PUBLIC_KEY;
}

UpdateKey loadUpdateKeyBeside(const std::string& programPath) {
    return loadUpdateKey(parentFolder(programPath), builtInUpdateKey());
}

UpdateKey loadProgramUpdateKey() {
    return loadUpdateKeyBeside(currentExecutablePath());
}

SignatureCheck verifyTreeStatement(const UpdateKey& key,
                                   std::optional<std::string_view> certificate,
                                   std::string_view digestBytes, std::string_view statementText,
                                   const StatementExpectation& expected,
                                   VerifiedStatement* accepted) {
    // A missing key has no roots either and ends here too, so a caller that treats "no key"
    // differently must ask present() first.
    if (!key.usable())
        return SignatureCheck::KeyUnusable;
    std::vector<std::string> signers;
    std::optional<KeyCertificate> vouched;
    if (certificate) {
        const std::optional<ParsedCertificate> parsed = parseKeyCertificate(*certificate);
        if (!parsed)
            return SignatureCheck::CertificateMalformed;
        const SignatureCheck check = checkCertificate(key, *parsed, expected);
        if (check != SignatureCheck::Valid)
            return check;
        vouched = parsed->certificate;
        // With a certificate this is the only accepted signer: a statement signed directly by a
        // root is then refused as UnknownSigningKey.
        signers.push_back(vouched->signingKey);
    } else {
        // A threshold means no single root decides alone, and a program that once followed
        // a certificate never goes back to statements a root signed: a leaked old key would
        // otherwise be one removed file away from working again.
        if (key.threshold > 1 || expected.lowestKeyEdition > 0)
            return SignatureCheck::NoCertificate;
        signers = key.roots;
    }
    const std::optional<ParsedStatement> parsed = parseSignedStatement(statementText);
    if (!parsed)
        return SignatureCheck::Malformed;
    const auto signs = [&](const std::string& signer) {
        return ed25519Verify(signer, parsed->signature, parsed->signedPart);
    };
    // Nothing the statement says is used before this point. One matching signer is enough, because
    // without a certificate the threshold is known to be 1 here.
    if (std::none_of(signers.begin(), signers.end(), signs))
        return vouched ? SignatureCheck::UnknownSigningKey : SignatureCheck::Wrong;
    const SignedStatement& statement = parsed->statement;
    // Ties the statement to the bytes the caller actually fetched; a genuine statement about
    // another file stops here.
    if (statement.sha256 != sha256Hex(digestBytes))
        return SignatureCheck::OtherFile;
    if (statement.role != expected.role)
        return SignatureCheck::WrongRole;
    // An empty expected scope does not accept everything: the statement's scope must still be one
    // that isGameScope recognises.
    const bool scopeFits =
        expected.scope.empty() ? isGameScope(statement.scope) : statement.scope == expected.scope;
    if (!scopeFits)
        return SignatureCheck::WrongScope;
    if (statement.expires && expected.now >= *statement.expires)
        return SignatureCheck::Expired;
    if (vouched && vouched->maxValidityDays) {
        // Widened before multiplying so that the product is computed in 64 bits.
        const std::int64_t longest =
            static_cast<std::int64_t>(*vouched->maxValidityDays) * kSecondsPerDay;
        // Measured from now, not from the signing. If the certificate allows 30 days, a statement
        // with 31 days left is refused, and so is one without an expiry date, which would live
        // forever.
        if (!statement.expires || *statement.expires - expected.now > longest)
            return SignatureCheck::OutlivesMaxValidity;
    }
    const std::uint64_t keyEdition = vouched ? vouched->keyEdition : 0;
    // With an accepted key edition of 2 and edition 40, a certificate of key edition 3 may bring a
    // statement of edition 5. If no certificate was accepted before, the edition floor still holds
    // for the first one.
    const bool newerKey = expected.lowestKeyEdition > 0 && keyEdition > expected.lowestKeyEdition;
    if (!newerKey && statement.edition < expected.lowestEdition)
        return SignatureCheck::OlderEdition;
    // Written only on success, so after a refusal the caller's copy is unchanged.
    if (accepted)
        *accepted = VerifiedStatement{statement, keyEdition};
    return SignatureCheck::Valid;
}

SignatureCheck verifyStatement(const UpdateKey& key, std::string_view digestBytes,
                               std::string_view statementText, const StatementExpectation& expected,
                               SignedStatement* accepted) {
    // Without a certificate, a threshold above 1 or a key edition accepted earlier makes the call
    // below answer NoCertificate.
    VerifiedStatement verified;
    const SignatureCheck check =
        verifyTreeStatement(key, std::nullopt, digestBytes, statementText, expected, &verified);
    if (check == SignatureCheck::Valid && accepted)
        *accepted = verified.statement;
    return check;
}

std::string certificateUrlFor(const std::string& digestUrl) {
    // Keeps everything up to the last slash: "a/b/list" gives "a/b/" plus the certificate's name.
    // With no slash, npos + 1 wraps to 0 and only the name is left.
    return digestUrl.substr(0, digestUrl.rfind('/') + 1) + kCertificateFileName;
}

SignatureCheck fetchAndVerifyStatement(const UpdateKey& key, const std::string& digestUrl,
                                       std::string_view digestBytes,
                                       const StatementExpectation& expected,
                                       VerifiedStatement* accepted) {
    const std::string certificateUrl = certificateUrlFor(digestUrl);
    const std::string url = digestUrl + kSignatureSuffix;
    SignatureCheck check = SignatureCheck::KeyUnusable;
    // With an unusable key nothing is downloaded, and the initial KeyUnusable stands.
    if (key.usable()) {
        std::string certificate;
        const DownloadResult certificateFetched =
            fetchSmallText(certificateUrl, kMaxCertificateBytes, certificate);
        std::string text;
        const DownloadResult fetched = fetchSmallText(url, kMaxStatementBytes, text);
        // An oversized certificate is a refusal of its own; passed on as absent, it would make the
        // tree look like one without a certificate. Other download failures do count as absent,
        // and verifyTreeStatement then decides whether the roots may sign.
        if (certificateFetched.failure == DownloadFailure::TooLarge)
            check = SignatureCheck::CertificateMalformed;
        else if (fetched.failure == DownloadFailure::TooLarge)
            check = SignatureCheck::Malformed;
        else if (!fetched.ok())
            check = SignatureCheck::Missing;
        else
            check = verifyTreeStatement(key,
                                        certificateFetched.ok()
                                            ? std::optional<std::string_view>(certificate)
                                            : std::nullopt,
                                        digestBytes, text, expected, accepted);
    }
    // The only case that also logs key.problem, which says what is wrong with the configured key.
    if (check == SignatureCheck::KeyUnusable)
        LogWarning("更新签名未通过验证：%s（%s%s）", url.c_str(), signatureCheckText(check),
                   htmlEscape(key.problem).c_str());
    else if (check != SignatureCheck::Valid)
        LogWarning("更新签名未通过验证：%s（%s）",
                   (isCertificateCheck(check) ? certificateUrl : url).c_str(),
                   signatureCheckText(check));
    return check;
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

const char* signatureCheckText(SignatureCheck check) {
    // Without a default case, compilers can warn when a new result has no text here.
    switch (check) {
    case SignatureCheck::Valid:
        return "签名正确";
    case SignatureCheck::Missing:
        return "无法获取签名文件";
    case SignatureCheck::Malformed:
        return "签名文件格式不正确";
    case SignatureCheck::Wrong:
        return "签名与文件内容不符";
    case SignatureCheck::KeyUnusable:
        // Ends in a colon because fetchAndVerifyStatement prints key.problem right after it.
        return "更新公钥无法使用：";
    case SignatureCheck::OtherFile:
        return "签名所述的不是此文件";
    case SignatureCheck::WrongRole:
        return "签名所述的文件种类不符";
    case SignatureCheck::WrongScope:
        return "签名所属的频道或游戏不符";
    case SignatureCheck::OlderEdition:
        return "签名的版本早于已接受的版本";
    case SignatureCheck::Expired:
        return "签名已过期";
    case SignatureCheck::NoCertificate:
        return "缺少签名密钥证书，而签名并非由根密钥直接签署";
    case SignatureCheck::CertificateMalformed:
        return "签名密钥证书格式不正确";
    case SignatureCheck::TooFewRootSignatures:
        return "签名密钥证书的有效根密钥签名不足";
    case SignatureCheck::OlderKeyEdition:
        return "签名密钥证书的密钥版本早于已接受的版本";
    case SignatureCheck::CertificateExpired:
        return "签名密钥证书已过期";
    case SignatureCheck::OutlivesMaxValidity:
        return "签名的有效期超出证书允许的最长期限";
    case SignatureCheck::UnknownSigningKey:
        return "签名并非由证书认可的签名密钥签署";
    }
    return "";
}

#include "common/UpdateSignature.h"

#include "common/Download.h"
#include "common/HtmlLog.h"
#include "platform/FileContents.h"
#include "platform/Path.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/stat.h>

#ifndef ORBEN_UPDATE_PUBLIC_KEY
#define ORBEN_UPDATE_PUBLIC_KEY ""
#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

std::string_view trimLine(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool ed25519Verify(const std::string& rawKey, const std::string& signature,
                   std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
        rawKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    // Ed25519 hashes the message itself, so no digest is named and the message goes in whole.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

} // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < take ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= take ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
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
                group <<= 6;
                continue;
            }
            const int value = base64Value(c);
            if (value < 0 || padding > 0)
                return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves over must be zero, or two texts would decode alike.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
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

UpdateKey loadUpdateKey(const std::string& programFolder, std::string_view builtIn) {
    UpdateKey key;
    const std::string keyFile = programFolder + "/" + kUpdateKeyFileName;
    int error = 0;
    if (std::optional<std::string> text = readFileContents(keyFile, &error)) {
        key.source = UpdateKey::Source::File;
        if (std::optional<std::string> raw = parseUpdateKeyLine(*text))
            key.raw = std::move(*raw);
        else
            key.problem = keyFile + " 不是一行32字节公钥的Base64。";
        return key;
    }
    // Anything by that name that cannot be read, a link to nothing included, refuses: without
    // it the programs would fall back to a weaker key or none, which is exactly what
    // tampering with it would aim for.
    struct stat entry;
    if (error != ENOENT || ::lstat(keyFile.c_str(), &entry) == 0) {
        key.source = UpdateKey::Source::File;
        key.problem = keyFile + " 无法读取：" + std::strerror(error);
        return key;
    }
    if (!builtIn.empty()) {
        key.source = UpdateKey::Source::Build;
        if (std::optional<std::string> raw = parseUpdateKeyLine(builtIn))
            key.raw = std::move(*raw);
        else
            key.problem = "程序内置的更新公钥无效。";
    }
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

SignatureCheck verifyStatement(const UpdateKey& key, std::string_view digestBytes,
                               std::string_view statementText, const StatementExpectation& expected,
                               SignedStatement* accepted) {
    if (key.raw.size() != kUpdateKeySize)
        return SignatureCheck::KeyUnusable;
    const std::optional<ParsedStatement> parsed = parseSignedStatement(statementText);
    if (!parsed)
        return SignatureCheck::Malformed;
    if (!ed25519Verify(key.raw, parsed->signature, parsed->signedPart))
        return SignatureCheck::Wrong;
    const SignedStatement& statement = parsed->statement;
    if (statement.sha256 != sha256Hex(digestBytes))
        return SignatureCheck::OtherFile;
    if (statement.role != expected.role)
        return SignatureCheck::WrongRole;
    const bool scopeFits =
        expected.scope.empty() ? isGameScope(statement.scope) : statement.scope == expected.scope;
    if (!scopeFits)
        return SignatureCheck::WrongScope;
    if (statement.expires && expected.now >= *statement.expires)
        return SignatureCheck::Expired;
    if (statement.edition < expected.lowestEdition)
        return SignatureCheck::OlderEdition;
    if (accepted)
        *accepted = statement;
    return SignatureCheck::Valid;
}

SignatureCheck fetchAndVerifyStatement(const UpdateKey& key, const std::string& digestUrl,
                                       std::string_view digestBytes,
                                       const StatementExpectation& expected,
                                       SignedStatement* accepted) {
    const std::string url = digestUrl + kSignatureSuffix;
    SignatureCheck check = SignatureCheck::KeyUnusable;
    if (key.raw.size() == kUpdateKeySize) {
        std::string text;
        DownloadCallbacks callbacks;
        callbacks.maxBytes = kMaxStatementBytes;
        const DownloadResult fetched = downloadToSink(
            url,
            [&text](const char* data, std::size_t size) {
                text.append(data, size);
                return true;
            },
            callbacks);
        if (fetched.failure == DownloadFailure::TooLarge)
            check = SignatureCheck::Malformed;
        else if (!fetched.ok())
            check = SignatureCheck::Missing;
        else
            check = verifyStatement(key, digestBytes, text, expected, accepted);
    }
    if (check == SignatureCheck::KeyUnusable)
        LogWarning("更新签名未通过验证：%s（%s%s）", url.c_str(), signatureCheckText(check),
                   key.problem.c_str());
    else if (check != SignatureCheck::Valid)
        LogWarning("更新签名未通过验证：%s（%s）", url.c_str(), signatureCheckText(check));
    return check;
}

std::int64_t secondsNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

const char* signatureCheckText(SignatureCheck check) {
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
    }
    return "";
}

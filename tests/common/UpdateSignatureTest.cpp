// Signatures made by Python's cryptography package, checked by our verifier; keys loaded from
// the program folder and the build; signature files fetched from a real nginx.

#include "common/UpdateSignature.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kSeedA[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char kSeedB[] = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";

struct Signed {
    std::string publicKey; // Base64
    std::string signature; // Base64
};

// Signs `bytes` with the reference implementation.
Signed signWithPython(const std::string& seed, const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "message", bytes);
    const ChildResult result = runChild(
        {"/usr/bin/env", "python3", ED25519_REFERENCE, "sign", seed, (dir / "message").string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    Signed out;
    std::istringstream(result.standardOutput) >> out.publicKey >> out.signature;
    return out;
}

UpdateKey keyOf(const std::string& publicKeyLine) {
    UpdateKey key;
    key.source = UpdateKey::Source::Build;
    key.raw = parseUpdateKeyLine(publicKeyLine).value();
    return key;
}

} // namespace

TEST(Base64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64(c.bytes), c.text);
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RefusesEverythingButOneCanonicalText) {
    for (const char* text : {"Zg=", "Zg", "Zm9", "Z===", "=Zg=", "Zg==Zg==", "Zm=v",
                             "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_", "Zm9v!"})
        EXPECT_FALSE(decodeBase64(text).has_value()) << text;
}

TEST(UpdateSignature, AcceptsWhatTheReferenceSignedAndNothingElse) {
    const std::string digestFile = "0123456789abcdef0123456789ABCDEF\r\n";
    const Signed good = signWithPython(kSeedA, digestFile);
    const UpdateKey key = keyOf(good.publicKey);

    EXPECT_EQ(verifyUpdateSignature(key, digestFile, good.signature), SignatureCheck::Valid);
    EXPECT_EQ(verifyUpdateSignature(key, digestFile, good.signature + "\r\n"),
              SignatureCheck::Valid);
    EXPECT_EQ(verifyUpdateSignature(key, digestFile, "  " + good.signature + "\n"),
              SignatureCheck::Valid);

    std::string changed = digestFile;
    changed[5] = '4';
    const Signed otherKey = signWithPython(kSeedB, digestFile);
    std::string flipped = *decodeBase64(good.signature);
    flipped[10] ^= 1;
    const Signed ofEmpty = signWithPython(kSeedA, "");
    EXPECT_EQ(verifyUpdateSignature(key, "", ofEmpty.signature), SignatureCheck::Valid);

    const struct {
        const char* what;
        std::string bytes;
        std::string signature;
        SignatureCheck expected;
    } cases[] = {
        {"digest changed after signing", changed, good.signature, SignatureCheck::Wrong},
        {"line end added", digestFile + "\n", good.signature, SignatureCheck::Wrong},
        {"line end removed", digestFile.substr(0, 32), good.signature, SignatureCheck::Wrong},
        {"another key", digestFile, otherKey.signature, SignatureCheck::Wrong},
        {"a bit flipped", digestFile, encodeBase64(flipped), SignatureCheck::Wrong},
        {"signature of other bytes", digestFile, ofEmpty.signature, SignatureCheck::Wrong},
        {"empty", digestFile, "", SignatureCheck::Malformed},
        {"garbage", digestFile, "<html>404 Not Found</html>", SignatureCheck::Malformed},
        {"63 bytes", digestFile, encodeBase64(flipped.substr(0, 63)), SignatureCheck::Malformed},
        {"65 bytes", digestFile, encodeBase64(flipped + "x"), SignatureCheck::Malformed},
        {"two lines", digestFile, good.signature + "\n" + good.signature,
         SignatureCheck::Malformed},
        {"hex instead of Base64", digestFile, std::string(128, 'a'), SignatureCheck::Malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifyUpdateSignature(key, c.bytes, c.signature), c.expected) << c.what;
}

TEST(UpdateSignature, AnUnusableKeyVerifiesNothing) {
    const Signed good = signWithPython(kSeedA, "abc");
    UpdateKey broken;
    broken.source = UpdateKey::Source::File;
    broken.problem = "broken";
    EXPECT_TRUE(broken.present());
    EXPECT_EQ(verifyUpdateSignature(broken, "abc", good.signature), SignatureCheck::KeyUnusable);
}

TEST(UpdateKeyLookup, TheKeyFileWinsOverTheBuiltInKeyAndABrokenOneIsNoKeyAtAll) {
    const std::string keyA = signWithPython(kSeedA, "").publicKey;
    const std::string keyB = signWithPython(kSeedB, "").publicKey;
    const std::string rawA = *decodeBase64(keyA);
    const std::string rawB = *decodeBase64(keyB);

    const struct {
        const char* what;
        const char* fileText; // nullptr: no key file
        std::string builtIn;
        UpdateKey::Source source;
        std::string raw; // empty: unusable
    } cases[] = {
        {"nothing configured", nullptr, "", UpdateKey::Source::None, ""},
        {"built in only", nullptr, keyA, UpdateKey::Source::Build, rawA},
        {"file only, with line end", "KEYB\r\n", "", UpdateKey::Source::File, rawB},
        {"file wins", "KEYB", keyA, UpdateKey::Source::File, rawB},
        {"file not Base64", "not a key\n", keyA, UpdateKey::Source::File, ""},
        {"file of 31 bytes", "SHORT", keyA, UpdateKey::Source::File, ""},
        {"empty file", "", keyA, UpdateKey::Source::File, ""},
        {"built-in key broken", nullptr, "abc", UpdateKey::Source::Build, ""},
    };
    for (const auto& c : cases) {
        TempDir folder;
        if (c.fileText) {
            std::string text = c.fileText;
            if (text.starts_with("KEYB"))
                text.replace(0, 4, keyB);
            if (text == "SHORT")
                text = encodeBase64(rawB.substr(0, 31));
            writeFile(folder / kUpdateKeyFileName, text);
        }
        const UpdateKey key = loadUpdateKey(folder.str(), c.builtIn);
        EXPECT_EQ(key.source, c.source) << c.what;
        EXPECT_EQ(key.raw, c.raw) << c.what;
        EXPECT_EQ(key.problem.empty(), !c.raw.empty() || c.source == UpdateKey::Source::None)
            << c.what;
    }

    // A key file that exists but cannot be read must not quietly fall back to the build's key.
    TempDir folder;
    fs::create_directory(folder / kUpdateKeyFileName);
    const UpdateKey unreadable = loadUpdateKey(folder.str(), keyA);
    EXPECT_EQ(unreadable.source, UpdateKey::Source::File);
    EXPECT_TRUE(unreadable.raw.empty());
    EXPECT_NE(unreadable.problem.find(kUpdateKeyFileName), std::string::npos);
}

// The signature file beside a digest file on a real server.
class SignatureFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<FixtureServer>();
        const Signed good = signWithPython(kSeedA, kDigest);
        s_key = std::make_unique<UpdateKey>(keyOf(good.publicKey));
        writeFile(*s_root / "good.dat.sig", good.signature + "\n");
        writeFile(*s_root / "other.dat.sig", signWithPython(kSeedB, kDigest).signature + "\n");
        writeFile(*s_root / "huge.dat.sig", std::string(5000, 'A'));
        writeFile(*s_root / "garbage.dat.sig", "\x89PNG\r\n");
    }
    static void TearDownTestSuite() {
        s_root.reset();
        s_key.reset();
    }

    std::string log() const { return m_log.text(); }
    static std::string url(const std::string& name) { return s_root->url("/" + name); }

    static constexpr char kDigest[] = "d41d8cd98f00b204e9800998ecf8427e\n";
    static std::unique_ptr<FixtureServer> s_root;
    static std::unique_ptr<UpdateKey> s_key;

private:
    FreshLog m_log;
};

std::unique_ptr<FixtureServer> SignatureFetch::s_root;
std::unique_ptr<UpdateKey> SignatureFetch::s_key;

TEST_F(SignatureFetch, AGoodSignatureVerifiesQuietly) {
    EXPECT_EQ(fetchAndVerifySignature(*s_key, url("good.dat"), kDigest), SignatureCheck::Valid);
    EXPECT_EQ(log().find("更新签名未通过验证"), std::string::npos) << log();
}

TEST_F(SignatureFetch, EveryOtherOutcomeIsAWarningNamingTheSignatureFile) {
    UpdateKey broken;
    broken.source = UpdateKey::Source::File;
    broken.problem = "坏的公钥文件";
    const struct {
        std::string url;
        const UpdateKey& key;
        std::string_view digest;
        SignatureCheck expected;
    } cases[] = {
        {url("good.dat"), *s_key, "d41d8cd98f00b204e9800998ecf8427f\n", SignatureCheck::Wrong},
        {url("other.dat"), *s_key, kDigest, SignatureCheck::Wrong},
        {url("absent.dat"), *s_key, kDigest, SignatureCheck::Missing},
        {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x.dat", *s_key, kDigest,
         SignatureCheck::Missing},
        {url("huge.dat"), *s_key, kDigest, SignatureCheck::Malformed},
        {url("garbage.dat"), *s_key, kDigest, SignatureCheck::Malformed},
        {url("good.dat"), broken, kDigest, SignatureCheck::KeyUnusable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetchAndVerifySignature(c.key, c.url, c.digest), c.expected) << c.url;
        const std::string line =
            "更新签名未通过验证：" + c.url + ".sig（" + signatureCheckText(c.expected);
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
    }
    EXPECT_NE(log().find("坏的公钥文件"), std::string::npos);
}

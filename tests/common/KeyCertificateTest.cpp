// Key certificates: the format read and written one way only, certificates and statements
// made by Python's cryptography package checked by our verifier (thresholds, key editions,
// expiry, max-validity, a signing key's rotation), and certificates fetched from a real nginx.

#include "common/KeyCertificate.h"
#include "common/AcceptedEditions.h"
#include "common/UpdateSignature.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/common/ReferenceSigning.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Statements are signed over this text and checked against it, so the line ending belongs to what
// must match.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef\r\n";
// A fixed clock keeps the expiry cases independent of the day the tests run.
constexpr std::int64_t kNow = 1893456000; // 2030-01-01T00:00:00Z

// The baseline that the tests copy and alter. Role and scope are those the statements below are
// made for; the lowest editions keep their defaults, so a test that needs a floor sets it itself.
StatementExpectation gameThree() {
    StatementExpectation expected;
    expected.role = kRoleUpdateList;
    expected.scope = "game:3";
    expected.now = kNow;
    return expected;
}

// Changes the first occurrence only. A search text that is absent is reported here, so a stale
// case shows up as such and not merely as a certificate that was unexpectedly accepted.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

// Checks that a certificate has exactly one accepted spelling: writing gives a fixed text, reading
// it back and writing again gives the same bytes, and variants of that text are refused.
TEST(KeyCertificate, ReadsAndWritesOneTextPerCertificate) {
    KeyCertificate certificate;
    certificate.signingKey = std::string(32, '\x11');
    certificate.keyEdition = 2;
    certificate.maxValidityDays = 30;
    certificate.expires = 1800000000;
    // Named by the place they take in the text, not by the order they are passed in: the writer
    // sorts by root key, so the key of 0x01 bytes precedes the one of 0x44 bytes although it is
    // handed over last.
    const RootSignature second{std::string(32, '\x44'), std::string(64, 'b')};
    const RootSignature first{std::string(32, '\x01'), std::string(64, 'a')};
    const std::string text = certificateText(certificate, {second, first});
    EXPECT_EQ(text, "orben-key-certificate 1\nrole signing-key\nkey " +
                        encodeBase64(certificate.signingKey) +
                        "\nkey-edition 2\nmax-validity 30\nexpires 2027-01-15T08:00:00Z\n"
                        "root-signature " +
                        encodeBase64(first.rootKey) + " " + encodeBase64(first.signature) +
                        "\nroot-signature " + encodeBase64(second.rootKey) + " " +
                        encodeBase64(second.signature) + "\n");
    const std::optional<ParsedCertificate> parsed = parseKeyCertificate(text);
    ASSERT_TRUE(parsed);
    // The signed part ends before the root-signature lines, so one root's signature does not
    // depend on which others have signed.
    EXPECT_EQ(parsed->signedPart, certificateBody(certificate));
    EXPECT_EQ(certificateText(parsed->certificate, parsed->signatures), text);
    // Both limits are optional, and a certificate with neither line still parses.
    KeyCertificate bare = certificate;
    bare.maxValidityDays.reset();
    bare.expires.reset();
    EXPECT_TRUE(parseKeyCertificate(certificateText(bare, {first})));

    // Whole lines with their line feed, so that swapping, repeating or removing them below leaves
    // the remaining text well formed.
    const std::string firstLine = "root-signature " + encodeBase64(first.rootKey) + " " +
                                  encodeBase64(first.signature) + "\n";
    const std::string secondLine = "root-signature " + encodeBase64(second.rootKey) + " " +
                                   encodeBase64(second.signature) + "\n";
    // The seventeen root keys are 32 bytes long, distinct and ascending (last byte 'A' to 'Q'), so
    // neither order, repetition nor key length can be the reason for the refusal.
    std::string seventeen = certificateBody(certificate);
    for (int i = 0; i < 17; ++i)
        seventeen += "root-signature " + encodeBase64(std::string(31, '\0') + char('A' + i)) + " " +
                     encodeBase64(first.signature) + "\n";
    // Variants with the same meaning are refused too, such as "02" for 2, a carriage return before
    // a line feed, or signatures in another order; accepting one would give a certificate a second
    // text. The others break a rule: zero values, a 31-byte key, a 63-byte signature, a repeated
    // root, no signature at all, a missing or extra final line feed.
    for (const std::string& bad : {
             replaced(text, "certificate 1", "certificate 2"),
             replaced(text, "role signing-key", "role launcher"),
             replaced(text, "key-edition 2", "key-edition 02"),
             replaced(text, "key-edition 2", "key-edition 0"),
             replaced(text, "max-validity 30", "max-validity 0"),
             replaced(text, "max-validity 30", "max-validity 3 0"),
             replaced(text, "T08:00:00Z", "T08:00:00"),
             replaced(text, "key " + encodeBase64(certificate.signingKey),
                      "key " + encodeBase64(std::string(31, '\x11'))),
             replaced(text, firstLine + secondLine, secondLine + firstLine),
             replaced(text, secondLine, firstLine),
             replaced(text, firstLine + secondLine, ""),
             replaced(text, "\nrole", "\r\nrole"),
             replaced(text, encodeBase64(first.signature), encodeBase64(std::string(63, 'a'))),
             text.substr(0, text.size() - 1),
             text + "\n",
             text + "signature x\n",
             seventeen,
             std::string(),
             std::string(5000, 'a'),
         })
        EXPECT_FALSE(parseKeyCertificate(bad)) << bad;
}

// The reference's certificates and statements; the signing key is C, the roots A and B.
TEST(KeyCertificate, CertifiedSigningKeysSignWithinWhatTheRootsAllow) {
    // One root is enough for the first key. The second argument of the other is its threshold, so
    // A and B must both have signed.
    const UpdateKey rootA = keyOfSeeds({kSeedA});
    const UpdateKey bothRoots = keyOfSeeds({kSeedA, kSeedB}, 2);
    const std::string byA = certificateByPython(kSeedC, "1", {kSeedA});
    const std::string byAB = certificateByPython(kSeedC, "1", {kSeedA, kSeedB});
    const std::string byB = certificateByPython(kSeedC, "1", {kSeedB});
    const std::string keyEdition2 = certificateByPython(kSeedC, "2", {kSeedA});
    // Expires one second before kNow. The "-" fills the place of the max-validity, which this
    // certificate does not set.
    const std::string expired =
        certificateByPython(kSeedC, "1", {kSeedA}, "-", "2029-12-31T23:59:59Z");
    // Allows statements to run for at most seven days, counted in the cases below from kNow.
    const std::string week = certificateByPython(kSeedC, "1", {kSeedA}, "7");
    const auto statementByC = [](const std::string& edition, const std::string& expires) {
        return statementByPython(kSeedC, kDigest, "update-list", "game:3", edition, expires);
    };
    const std::string byC = statementByC("7", "");
    // Ends five days after kNow, within the seven of the weekly certificate; the next one ends
    // after ten and is refused beside it. The statement without an expiry is refused there as
    // well, since it would never end.
    const std::string fiveDays = statementByC("7", "2030-01-06T00:00:00Z");
    const std::string tenDays = statementByC("7", "2030-01-11T00:00:00Z");
    // Signed by the root itself, which counts only while no certificate is present: beside one,
    // the signer has to be the key that the certificate names.
    const std::string byRootA = statementByPython(kSeedA, kDigest, "update-list", "game:3", "7");
    // Alters a fresh copy of the baseline, so a case states only what differs and cannot affect
    // the others.
    const auto with = [](std::function<void(StatementExpectation&)> change) {
        StatementExpectation expected = gameThree();
        change(expected);
        return expected;
    };
    const StatementExpectation plain = gameThree();
    // Stands for a program that has already followed a certificate of key edition 1. From then on
    // a statement signed directly by the root no longer passes without a certificate.
    const StatementExpectation followedKey1 = with([](auto& e) { e.lowestKeyEdition = 1; });
    // Under key edition 1 an edition of 1000000 has been seen, so edition 7 counts as older. A
    // certificate with key edition 2 is above the recorded 1 and lifts that floor, and the same
    // statement passes.
    const StatementExpectation fastForwarded = with([](auto& e) {
        e.lowestKeyEdition = 1;
        e.lowestEdition = 1000000;
    });

    const struct {
        const char* what;
        const UpdateKey& key;
        // Nothing here means that no certificate exists, which can still be valid; a text that
        // does not parse is refused as malformed instead of being treated as absent.
        std::optional<std::string> certificate;
        std::string statement;
        StatementExpectation expected;
        SignatureCheck result;
    } cases[] = {
        {"certified by the root", rootA, byA, byC, plain, SignatureCheck::Valid},
        {"two of two roots", bothRoots, byAB, byC, plain, SignatureCheck::Valid},
        {"one of two roots", bothRoots, byA, byC, plain, SignatureCheck::TooFewRootSignatures},
        {"certified by a key the program does not know", rootA, byB, byC, plain,
         SignatureCheck::TooFewRootSignatures},
        {"a retired key edition", rootA, byA, byC, with([](auto& e) { e.lowestKeyEdition = 2; }),
         SignatureCheck::OlderKeyEdition},
        {"certificate expired", rootA, expired, byC, plain, SignatureCheck::CertificateExpired},
        {"within max-validity", rootA, week, fiveDays, plain, SignatureCheck::Valid},
        {"beyond max-validity", rootA, week, tenDays, plain, SignatureCheck::OutlivesMaxValidity},
        {"no expiry under a max-validity", rootA, week, byC, plain,
         SignatureCheck::OutlivesMaxValidity},
        {"signed by the root beside a certificate", rootA, byA, byRootA, plain,
         SignatureCheck::UnknownSigningKey},
        {"no certificate, signed by the root", rootA, std::nullopt, byRootA, plain,
         SignatureCheck::Valid},
        {"no certificate, signed by the signing key", rootA, std::nullopt, byC, plain,
         SignatureCheck::Wrong},
        {"no certificate after one was followed", rootA, std::nullopt, byRootA, followedKey1,
         SignatureCheck::NoCertificate},
        {"no certificate under a threshold", bothRoots, std::nullopt, byRootA, plain,
         SignatureCheck::NoCertificate},
        {"a fast-forward under the same key holds", rootA, byA, byC, fastForwarded,
         SignatureCheck::OlderEdition},
        {"a new key edition forgets the fast-forward", rootA, keyEdition2, byC, fastForwarded,
         SignatureCheck::Valid},
        {"garbage certificate", rootA, std::string("<html>404</html>"), byC, plain,
         SignatureCheck::CertificateMalformed},
    };
    for (const auto& c : cases) {
        VerifiedStatement accepted;
        EXPECT_EQ(verifyTreeStatement(c.key,
                                      c.certificate
                                          ? std::optional<std::string_view>(*c.certificate)
                                          : std::nullopt,
                                      kDigest, c.statement, c.expected, &accepted),
                  c.result)
            << c.what;
        if (c.result == SignatureCheck::Valid) {
            // Key edition 0 marks a statement accepted on the root's own signature; otherwise it
            // is the certificate's edition, 2 in the case that leaves the fast-forward behind.
            EXPECT_EQ(accepted.keyEdition,
                      c.certificate ? parseKeyCertificate(*c.certificate)->certificate.keyEdition
                                    : 0u)
                << c.what;
        }
    }
}

// Without a threshold line one root suffices, and the line may stand before or after the keys.
// Indentation, carriage returns and blank lines are tolerated. A threshold is refused when it is
// zero, repeated or above the number of roots, such as 3 with two keys.
TEST(UpdateKeyText, HoldsRootKeysAndAThreshold) {
    const std::string a = publicLineOf(kSeedA);
    const std::string b = publicLineOf(kSeedB);
    const struct {
        std::string text;
        std::size_t roots; // 0: refused
        std::size_t threshold;
    } cases[] = {
        {a + "\n", 1, 1},
        {"  " + a + "\r\n\n" + b + "\nthreshold 2\n", 2, 2},
        {"threshold 1\n" + a + "\n" + b, 2, 1},
        {a + "\n" + b + "\nthreshold 3\n", 0, 0},
        {a + "\nthreshold 0\n", 0, 0},
        {a + "\nthreshold 1\nthreshold 1\n", 0, 0},
        {a + "\nthreshold2\n", 0, 0},
        {a + "\n" + a + "\n", 0, 0},
        {a + "\nnot a key\n", 0, 0},
        {"threshold 1\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        UpdateKey key;
        std::string problem;
        EXPECT_EQ(parseUpdateKeyText(c.text, key, problem), c.roots > 0) << c.text;
        // Also holds for refused texts: a valid first key followed by a bad line must not leave
        // that key behind in the result.
        EXPECT_EQ(key.roots.size(), c.roots) << c.text;
        if (c.roots == 0) {
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(key.threshold, c.threshold) << c.text;
        // What the launcher gives a spare patcher reads back as the same roots and threshold.
        UpdateKey copied;
        ASSERT_TRUE(parseUpdateKeyText(updateKeyFileText(key), copied, problem));
        EXPECT_EQ(copied.roots, key.roots);
        EXPECT_EQ(copied.threshold, key.threshold);
    }
}

// A tree with a certificate on a real server.
class CertificateFetch : public ::testing::Test {
protected:
    std::string log() const { return m_log.text(); }
    std::string digestUrl(const std::string& folder) const {
        return m_server.url("/" + folder + "/update_md5.dat");
    }
    // Puts the files where they are looked for, beside the digest file's URL. The digest file
    // itself is not written, because the tests pass its text directly. An empty certificate
    // creates no file, so the server has none to give.
    void serve(const std::string& folder, const std::string& certificate,
               const std::string& statement) {
        if (!certificate.empty())
            writeFile(m_server / folder / kCertificateFileName, certificate);
        writeFile(m_server / folder / "update_md5.dat.sig", statement);
    }

    FixtureServer m_server;

private:
    FreshLog m_log;
};

TEST_F(CertificateFetch, TheCertificateBesideTheDigestFileVouchesForItsSigningKey) {
    const UpdateKey key = keyOfSeeds({kSeedA});
    // The expiry lies far ahead because this test compares with the real clock, not with kNow.
    const std::string byC =
        statementByPython(kSeedC, kDigest, "update-list", "game:3", "7", "2099-01-01T00:00:00Z");
    serve("good", certificateByPython(kSeedC, "3", {kSeedA}), byC);
    // One byte over the size limit.
    serve("huge", std::string(kMaxCertificateBytes + 1, 'A'), byC);
    serve("wrong-root", certificateByPython(kSeedC, "3", {kSeedB}), byC);
    serve("none", "", byC);

    TempDir folder;
    AcceptedEditions editions(folder.str());
    StatementExpectation expected = gameThree();
    expected.now = secondsNow();
    EXPECT_TRUE(acceptSignedDigest(key, digestUrl("good"), kDigest, expected, editions));
    // A new object on the same folder sees the editions, so they were stored there and not just
    // kept in memory.
    EXPECT_EQ(AcceptedEditions(folder.str()).keyEdition(), 3u);
    EXPECT_EQ(AcceptedEditions(folder.str()).lowestFor(kRoleUpdateList, "game:3"), 7u);
    EXPECT_EQ(log().find("更新签名未通过验证"), std::string::npos) << log();

    // These run after the good tree, whose key edition 3 is recorded by then. The last case
    // depends on it: with nothing recorded, a lone root would report the signing key's statement
    // as Wrong, not as NoCertificate.
    const struct {
        const char* folder;
        SignatureCheck result;
        const char* named;
    } cases[] = {
        {"huge", SignatureCheck::CertificateMalformed, kCertificateFileName},
        {"wrong-root", SignatureCheck::TooFewRootSignatures, kCertificateFileName},
        // The program followed a certificate: a tree without one no longer does.
        {"none", SignatureCheck::NoCertificate, kCertificateFileName},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(acceptSignedDigest(key, digestUrl(c.folder), kDigest, expected, editions))
            << c.folder;
        // The log keeps the lines of earlier cases, so the folder in the URL ties a line to its
        // case. The text stops after the reason and matches whatever follows it.
        const std::string line = "更新签名未通过验证：" + m_server.url("/") + c.folder + "/" +
                                 c.named + "（" + signatureCheckText(c.result);
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
    }
    // The refused trees left the recorded key edition as it was.
    EXPECT_EQ(AcceptedEditions(folder.str()).keyEdition(), 3u);
}

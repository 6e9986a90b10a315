// Statements signed by Python's cryptography package, checked by our verifier; keys loaded
// from the program folder and the build; statements fetched from a real nginx.

#include "common/UpdateSignature.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/common/ReferenceSigning.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A key with a single root, its threshold left at UpdateKey's default. The line must parse, as
// value() is taken unchecked.
UpdateKey keyOf(const std::string& publicKeyLine) {
    UpdateKey key;
    key.source = UpdateKey::Source::Build;
    key.roots = {parseUpdateKeyLine(publicKeyLine).value()};
    return key;
}

} // namespace

TEST(Base64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
    // Lengths 0 to 4 go through each form of padding. The last case reaches both symbols of the
    // alphabet: fb ff 00 splits into the six-bit values 62, 63, 60 and 0, which are "+/8A". Its
    // length is given because the zero byte would otherwise end the string.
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
    // Besides wrong padding and foreign characters, two texts have spare bits that are not zero.
    // "Zg==" is "f" with four zero bits left over; "Zh==" would decode to the same byte with 0001
    // left over. "Zm9=" likewise differs from "Zm8=" in its spare bits. Accepting them would give
    // one value several texts.
    for (const char* text : {"Zg=", "Zg", "Zm9", "Z===", "=Zg=", "Zg==Zg==", "Zm=v",
                             "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_", "Zm9v!"})
        EXPECT_FALSE(decodeBase64(text).has_value()) << text;
}

TEST(SignedStatement, ReadsAndWritesOneTextPerStatement) {
    SignedStatement statement;
    statement.role = kRoleUpdateList;
    statement.scope = gameScope("3");
    statement.edition = 12;
    statement.expires = 1800000000;
    statement.sha256 = sha256Hex("abc");
    EXPECT_EQ(statement.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 64 letters S are no real signature. Parsing takes no key, so it can check the form of a
    // signature but not who made it.
    const std::string text = statementText(statement, std::string(64, 'S'));
    // Compares everything before the signature line, which comes last.
    EXPECT_EQ(text.substr(0, text.find("signature ")),
              "orben-statement 1\nrole update-list\nscope game:3\nedition 12\n"
              "expires 2027-01-15T08:00:00Z\nsha256 " +
                  statement.sha256 + "\n");
    const std::optional<ParsedStatement> parsed = parseSignedStatement(text);
    ASSERT_TRUE(parsed);
    // Writing the parsed statement again must give the same text, and the signed part must equal
    // what statementBody builds, or a signature over one would not fit the other.
    EXPECT_EQ(statementText(parsed->statement, parsed->signature), text);
    EXPECT_EQ(parsed->signedPart, statementBody(statement));

    // Changes the first occurrence. If `from` is not in the text, replace throws, so a mistyped
    // case cannot pass unnoticed as the unchanged text.
    const auto changed = [&text](const std::string& from, const std::string& to) {
        std::string copy = text;
        copy.replace(copy.find(from), from.size(), to);
        return copy;
    };
    // Some cases would be a second spelling of the same statement: a leading zero, a doubled
    // space, a CR, capital hex digits, an extra or absent last line end. Others are out of range:
    // edition 0, a number of twenty digits that overflows 64 bits, second 60, 30 February. The
    // rest lack a line, name another version or are no statement at all.
    for (const std::string& bad :
         {changed("orben-statement 1", "orben-statement 2"), changed("edition 12", "edition 012"),
          changed("edition 12", "edition 0"), changed("edition 12", "edition -1"),
          changed("edition 12", "edition 99999999999999999999"),
          changed("scope game:3", "scope game 3"), changed("role ", "role  "),
          changed("\nrole", "\r\nrole"), changed("T08:00:00Z", "T08:00:60Z"),
          changed("2027-01-15", "2027-02-30"), changed("sha256 ba", "sha256 BA"),
          changed("\nscope game:3", ""), text + "\n", text.substr(0, text.size() - 1),
          changed("expires", "expiry"), std::string(), std::string(2000, 'a')})
        EXPECT_FALSE(parseSignedStatement(bad)) << bad;
}

TEST(SignedStatement, AcceptsWhatTheReferenceSaidForThisFileRoleScopeAndEditionOnly) {
    // Mixed case and a CR LF on purpose: the statement covers the file's exact bytes, so the
    // reader must not trim or fold them before hashing. The case "line end removed" keeps the 32
    // digits and still counts as another file.
    const std::string digestFile = "0123456789abcdef0123456789ABCDEF\r\n";
    const std::string key = signWithPython(kSeedA, "").publicKey;
    const std::string good = statementByPython(kSeedA, digestFile, "update-list", "game:3", "7");
    const std::string expiring =
        statementByPython(kSeedA, digestFile, "update-list", "game:3", "7", "2030-01-01T00:00:00Z");
    // One second before `expiring` runs out. The statement is valid at this time and expired at
    // the next second, 1893456000, so the expiry time itself is already too late.
    constexpr std::int64_t kBeforeExpiry = 1893455999; // 2029-12-31T23:59:59Z

    StatementExpectation expected;
    expected.role = kRoleUpdateList;
    expected.scope = "game:3";
    // Equal to the statement's edition, so the lowest edition is inclusive: 7 passes here, and 8
    // makes the same statement an older one.
    expected.lowestEdition = 7;
    expected.now = kBeforeExpiry;
    SignedStatement accepted;
    EXPECT_EQ(verifyStatement(keyOf(key), digestFile, good, expected, &accepted),
              SignatureCheck::Valid);
    EXPECT_EQ(accepted.edition, 7u);
    EXPECT_EQ(accepted.scope, "game:3");
    EXPECT_EQ(verifyStatement(keyOf(key), digestFile, expiring, expected), SignatureCheck::Valid);
    // A Patcher that knows no game yet takes any game's list, and keeps the game it names.
    StatementExpectation anyGame = expected;
    // An empty scope still asks for a game: the statement with scope "launcher" is refused against
    // this expectation in the table below.
    anyGame.scope.clear();
    EXPECT_EQ(verifyStatement(keyOf(key), digestFile, good, anyGame), SignatureCheck::Valid);

    std::string flipped = good;
    // The text ends in "==" and a line end, so the tenth character from the end is a full six bits
    // of the signature. Swapping it leaves canonical Base64, and the result is Wrong, not
    // Malformed.
    flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';
    // Works on a copy, so a row differs from the valid expectation in one field and the rows do
    // not affect each other.
    const auto with = [&expected](auto change) {
        StatementExpectation changed = expected;
        change(changed);
        return changed;
    };
    // Each row departs from an accepted statement in a way that should give one particular result.
    // The results are told apart because a file that changed, a foreign key and a statement used
    // in the wrong place are different findings.
    const struct {
        const char* what;
        std::string digestFile;
        std::string statement;
        StatementExpectation expected;
        SignatureCheck result;
    } cases[] = {
        {"digest changed after signing", "1" + digestFile.substr(1), good, expected,
         SignatureCheck::OtherFile},
        {"line end removed", digestFile.substr(0, 32), good, expected, SignatureCheck::OtherFile},
        {"another key", digestFile,
         statementByPython(kSeedB, digestFile, "update-list", "game:3", "7"), expected,
         SignatureCheck::Wrong},
        {"signature changed", digestFile, flipped, expected, SignatureCheck::Wrong},
        {"update list served as the launcher's digest", digestFile, good,
         with([](auto& e) { e.role = kRoleLauncher; }), SignatureCheck::WrongRole},
        {"another game's tree", digestFile, good, with([](auto& e) { e.scope = "game:4"; }),
         SignatureCheck::WrongScope},
        {"launcher channel for a game", digestFile,
         statementByPython(kSeedA, digestFile, "update-list", "launcher", "7"), anyGame,
         SignatureCheck::WrongScope},
        {"older edition", digestFile, good, with([](auto& e) { e.lowestEdition = 8; }),
         SignatureCheck::OlderEdition},
        {"expired", digestFile, expiring, with([](auto& e) { e.now = kBeforeExpiry + 1; }),
         SignatureCheck::Expired},
        {"old signature format", digestFile, signWithPython(kSeedA, digestFile).signature + "\n",
         expected, SignatureCheck::Malformed},
        {"garbage", digestFile, "<html>404 Not Found</html>", expected, SignatureCheck::Malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verifyStatement(keyOf(key), c.digestFile, c.statement, c.expected), c.result)
            << c.what;
}

// The statement itself fits the expectation, so the result can come only from the key. A key with
// a source and a problem but no roots counts as present, which keeps it distinct from having no
// key configured.
TEST(SignedStatement, AnUnusableKeyVerifiesNothing) {
    const std::string good = statementByPython(kSeedA, "abc", "launcher", "launcher", "1");
    UpdateKey broken;
    broken.source = UpdateKey::Source::File;
    broken.problem = "broken";
    EXPECT_TRUE(broken.present());
    StatementExpectation expected;
    expected.role = kRoleLauncher;
    expected.scope = kScopeLauncherChannel;
    EXPECT_EQ(verifyStatement(broken, "abc", good, expected), SignatureCheck::KeyUnusable);
}

TEST(UpdateKeyLookup, TheKeyFileWinsOverTheBuiltInKeyAndABrokenOneIsNoKeyAtAll) {
    const std::string keyA = signWithPython(kSeedA, "").publicKey;
    const std::string keyB = signWithPython(kSeedB, "").publicKey;
    // UpdateKey holds roots as raw bytes, so the table compares with the decoded form.
    const std::string rawA = *decodeBase64(keyA);
    const std::string rawB = *decodeBase64(keyB);

    // The keys are known only at run time, so "KEYB" and "SHORT" in the file text are replaced in
    // the loop. A key file decides by being there: even an empty one hides a good built-in key.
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
        // A null pointer writes no file, while "" writes an empty one; the two must give different
        // results.
        if (c.fileText) {
            std::string text = c.fileText;
            // Replaces just the four letters, so a line end after them stays in the file.
            if (text.starts_with("KEYB"))
                text.replace(0, 4, keyB);
            // Proper Base64, but one byte short of the 32 of an Ed25519 public key, so the length
            // has to be checked after decoding.
            if (text == "SHORT")
                text = encodeBase64(rawB.substr(0, 31));
            writeFile(folder / kUpdateKeyFileName, text);
        }
        const UpdateKey key = loadUpdateKey(folder.str(), c.builtIn);
        EXPECT_EQ(key.source, c.source) << c.what;
        EXPECT_EQ(key.roots,
                  c.raw.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.raw})
            << c.what;
        // A problem is reported exactly when something was configured and cannot be used. With
        // nothing configured there are no roots either, but that is no problem.
        EXPECT_EQ(key.problem.empty(), !c.raw.empty() || c.source == UpdateKey::Source::None)
            << c.what;
    }

    // A key file that exists in any form but cannot be read must not quietly fall back to the
    // build's key or to none: a folder, a link to nothing, a link to a folder.
    for (const char* form : {"folder", "dangling link", "link to a folder"}) {
        TempDir folder;
        // A check that follows links would take the dangling one for an absent file, so the lookup
        // has to notice the link itself.
        const fs::path keyFile = folder / kUpdateKeyFileName;
        if (std::string(form) == "folder")
            fs::create_directory(keyFile);
        else if (std::string(form) == "dangling link")
            fs::create_symlink(folder / "missing.pub", keyFile);
        else
            fs::create_directory_symlink(folder.path(), keyFile);
        // With and without a built-in key, since either fallback would hide the unreadable file.
        for (const std::string& builtIn : {keyA, std::string()}) {
            const UpdateKey unreadable = loadUpdateKey(folder.str(), builtIn);
            EXPECT_EQ(unreadable.source, UpdateKey::Source::File) << form;
            EXPECT_FALSE(unreadable.usable()) << form;
            EXPECT_NE(unreadable.problem.find(kUpdateKeyFileName), std::string::npos) << form;
        }
    }
}

// The signature file beside a digest file on a real server.
class SignatureFetch : public ::testing::Test {
protected:
    // Server and key are made once for the suite, and the tests read them without changing them. A
    // signature file has the digest file's name with ".sig" added; the digest files themselves are
    // not needed, as the tests pass the digest text in. Nothing is written for "absent.dat", so
    // the server has no file to give.
    static void SetUpTestSuite() {
        s_root = std::make_unique<FixtureServer>();
        s_key = std::make_unique<UpdateKey>(keyOf(signWithPython(kSeedA, "").publicKey));
        writeFile(*s_root / "good.dat.sig",
                  statementByPython(kSeedA, kDigest, "launcher", "launcher", "3"));
        writeFile(*s_root / "other.dat.sig",
                  statementByPython(kSeedB, kDigest, "launcher", "launcher", "3"));
        writeFile(*s_root / "huge.dat.sig", std::string(5000, 'A'));
        writeFile(*s_root / "garbage.dat.sig", "\x89PNG\r\n");
    }
    // Ends the server here; a static pointer would otherwise keep it until the program exits.
    static void TearDownTestSuite() {
        s_root.reset();
        s_key.reset();
    }

    std::string log() const { return m_log.text(); }
    static std::string url(const std::string& name) { return s_root->url("/" + name); }
    static StatementExpectation launcherDigest() {
        StatementExpectation expected;
        expected.role = kRoleLauncher;
        expected.scope = kScopeLauncherChannel;
        return expected;
    }

    // The line end belongs to the signed bytes.
    static constexpr char kDigest[] = "d41d8cd98f00b204e9800998ecf8427e\n";
    static std::unique_ptr<FixtureServer> s_root;
    static std::unique_ptr<UpdateKey> s_key;

private:
    // GoogleTest makes a new fixture object for each test, so each gets a log object of its own.
    FreshLog m_log;
};

std::unique_ptr<FixtureServer> SignatureFetch::s_root;
std::unique_ptr<UpdateKey> SignatureFetch::s_key;

TEST_F(SignatureFetch, AGoodSignatureVerifiesQuietly) {
    EXPECT_EQ(fetchAndVerifyStatement(*s_key, url("good.dat"), kDigest, launcherDigest()),
              SignatureCheck::Valid);
    // Looks for the opening words of the warning that the next test expects for each failure.
    EXPECT_EQ(log().find("更新签名未通过验证"), std::string::npos) << log();
}

TEST_F(SignatureFetch, EveryOtherOutcomeIsAWarningNamingTheSignatureFile) {
    UpdateKey broken;
    broken.source = UpdateKey::Source::File;
    broken.problem = "坏的公钥文件";
    const struct {
        std::string url;
        // A reference, so `broken` and *s_key must outlive the table.
        const UpdateKey& key;
        std::string_view digest;
        SignatureCheck expected;
    } cases[] = {
        {url("good.dat"), *s_key, "d41d8cd98f00b204e9800998ecf8427f\n", SignatureCheck::OtherFile},
        {url("other.dat"), *s_key, kDigest, SignatureCheck::Wrong},
        {url("absent.dat"), *s_key, kDigest, SignatureCheck::Missing},
        {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x.dat", *s_key, kDigest,
         SignatureCheck::Missing},
        {url("huge.dat"), *s_key, kDigest, SignatureCheck::Malformed},
        {url("garbage.dat"), *s_key, kDigest, SignatureCheck::Malformed},
        {url("good.dat"), broken, kDigest, SignatureCheck::KeyUnusable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetchAndVerifyStatement(c.key, c.url, c.digest, launcherDigest()), c.expected)
            << c.url;
        // The log grows over the whole loop, and "good.dat" occurs twice in it. The result's text
        // in the expected line keeps the two apart. The line stops before the closing bracket,
        // which leaves room for details after the result.
        const std::string line =
            "更新签名未通过验证：" + c.url + ".sig（" + signatureCheckText(c.expected);
        EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
    }
    // The key's own problem text must reach the log too, or the reader would not learn why the key
    // was unusable.
    EXPECT_NE(log().find("坏的公钥文件"), std::string::npos);
}

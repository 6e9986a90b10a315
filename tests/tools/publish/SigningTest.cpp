// publish keygen and --sign, run as an operator runs them; keys and signatures checked with
// Python's cryptography package, and by the programs' own verifier.

#include "common/UpdateSignature.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Makes keys, signs published trees and certifies a signing key, then has a Python script and the
// programs' own verifier judge the results. publishAll builds the patch, launcher and catalogue
// trees in one temporary folder and returns their digest files in the order of kRoles, so index i
// picks the matching role and scope. Calling it again with the same folder publishes over the
// earlier trees; the tests on edition numbers and on removed signatures depend on that. Exit code
// 1 stands for a failed operation, 2 for a wrong command line.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Input for the reference script's private-pem, which makes a key that publish keygen had no part
// in.
const char kSeed[] = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";

ChildResult publish(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PUBLISH_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command);
}

// ED25519_REFERENCE is the script and the first argument its command. A failed check shows as a
// non-zero exit code, so callers have to look at it.
ChildResult reference(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"/usr/bin/env", "python3", ED25519_REFERENCE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command);
}

// Takes off line ends at the back only; other white space stays, so a stray blank in a key line
// still makes a comparison fail.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// What each published digest file is, and where it belongs.
struct Role {
    const char* role;
    // The launcher and the catalogue share a scope, so only the role tells their statements apart.
    // game:3 has to agree with the --game 3 that publishAll adds.
    const char* scope;
};
const Role kRoles[3] = {
    {"update-list", "game:3"}, {"launcher", "launcher"}, {"catalogue", "launcher"}};

// The edition Python reads from FILE.sig when it is a statement about FILE in `role` under
// the public key line; empty when it is not.
std::string pythonEdition(const std::string& publicLine, const fs::path& file, const Role& role) {
    // A missing or wrong signature gives an empty text, which differs from the editions the tests
    // expect, so one comparison covers both validity and number.
    const ChildResult result = reference({"check-statement", publicLine, file.string(),
                                          file.string() + ".sig", role.role, role.scope});
    return result.exitCode == 0 ? trimmed(result.standardOutput) : std::string();
}

struct PublishedTrees {
    fs::path patch;      // the patch server's root
    fs::path update;     // the update server's root
    fs::path digests[3]; // update_md5.dat, launcher_md5.dat, xml_md5.dat, as in kRoles
};

// Publishes a small game (as game 3 when signed), a launcher and a catalogue with the extra
// arguments.
PublishedTrees publishAll(const TempDir& dir, const std::vector<std::string>& extra) {
    writeFile(dir / "game" / "bin" / "a.bin", "game data");
    writeFile(dir / "ORBEN_Launcher", "new launcher");
    writeFile(dir / "GameList.xml", "<?xml version=\"1.0\"?>\n<Gamelist></Gamelist>\n");
    writeFile(dir / "RegionList.xml", "<?xml version=\"1.0\"?>\n<Regionlist></Regionlist>\n");
    PublishedTrees trees{dir / "patch", dir / "update", {}};
    const std::vector<std::vector<std::string>> commands{
        {"patch", (dir / "game").string(), trees.patch.string()},
        {"launcher", (dir / "ORBEN_Launcher").string(),
         "http://127.0.0.1/Launcher/ORBEN_Launcher.pak", trees.update.string()},
        {"catalogue", (dir / "GameList.xml").string(), (dir / "RegionList.xml").string(),
         trees.update.string()},
    };
    for (std::vector<std::string> command : commands) {
        command.insert(command.end(), extra.begin(), extra.end());
        // --game gives the patch statement its scope. It goes with --sign and is a usage error
        // alone, so a run without extra arguments must not get it; extra arguments passed here
        // therefore have to include --sign.
        if (command[0] == "patch" && !extra.empty())
            command.insert(command.end(), {"--game", "3"});
        const ChildResult result = publish(command);
        EXPECT_EQ(result.exitCode, 0) << command[0] << ": " << result.standardError;
    }
    trees.digests[0] = trees.patch / "gm50" / "update_md5.dat";
    trees.digests[1] = trees.update / "Launcher" / "launcher_md5.dat";
    trees.digests[2] = trees.update / "Launcher" / "xml_md5.dat";
    return trees;
}

} // namespace

TEST(PublishKeygen, WritesAnOwnerOnlyKeyPythonReadsAndPrintsItsPublicLine) {
    TempDir dir;
    const fs::path keyFile = dir / "signing.pem";
    const ChildResult made = publish({"keygen", keyFile.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;

    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    // The mask keeps the permission bits: read and write for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Standard output is exactly the line a program takes as orben-update.pub.
    const std::string publicLine = trimmed(made.standardOutput);
    EXPECT_EQ(made.standardOutput, publicLine + "\n");
    EXPECT_TRUE(parseUpdateKeyLine(publicLine).has_value()) << publicLine;
    const ChildResult python = reference({"public-of", keyFile.string()});
    ASSERT_EQ(python.exitCode, 0) << python.standardError;
    // Python derives the public key from the private file, so a printed line that belongs to
    // another key would show.
    EXPECT_EQ(trimmed(python.standardOutput), publicLine);

    // A second keygen never replaces the key.
    const std::string before = readFile(keyFile);
    const ChildResult again = publish({"keygen", keyFile.string()});
    EXPECT_EQ(again.exitCode, kFailed);
    EXPECT_NE(again.standardError.find("exists"), std::string::npos) << again.standardError;
    EXPECT_EQ(readFile(keyFile), before);
    EXPECT_NE(trimmed(publish({"keygen", (dir / "second.pem").string()}).standardOutput),
              publicLine);
}

TEST(PublishSign, SignsEachDigestFileSoPythonAndTheProgramsAcceptIt) {
    TempDir dir;
    const fs::path keyFile = dir / "signing.pem";
    const std::string publicLine = trimmed(publish({"keygen", keyFile.string()}).standardOutput);
    UpdateKey key;
    key.source = UpdateKey::Source::File;
    // The signing key itself is the only root, so statements are verified without a certificate in
    // between.
    key.roots = {*parseUpdateKeyLine(publicLine)};

    // Each statement gets the edition after the one already there, unless one is given.
    for (const char* edition : {"1", "2"}) {
        // Both rounds use one folder, so the second finds the statements of edition 1 and goes on
        // to 2.
        const PublishedTrees trees = publishAll(dir, {"--sign", keyFile.string()});
        for (int i = 0; i < 3; ++i) {
            const fs::path& digest = trees.digests[i];
            ASSERT_TRUE(fs::exists(digest.string() + ".sig")) << digest;
            EXPECT_EQ(pythonEdition(publicLine, digest, kRoles[i]), edition) << digest;
            StatementExpectation expected;
            expected.role = kRoles[i].role;
            expected.scope = kRoles[i].scope;
            expected.now = secondsNow();
            EXPECT_EQ(verifyStatement(key, readFile(digest), readFile(digest.string() + ".sig"),
                                      expected),
                      SignatureCheck::Valid)
                << digest;
            // A statement speaks of its own role only.
            expected.role = kRoles[(i + 1) % 3].role;
            // Scope, key and files are unchanged, so the role alone must cause the refusal; (i +
            // 1) % 3 asks for launcher, catalogue and update-list in turn.
            EXPECT_NE(verifyStatement(key, readFile(digest), readFile(digest.string() + ".sig"),
                                      expected),
                      SignatureCheck::Valid)
                << digest;
        }
    }
    const PublishedTrees given =
        publishAll(dir, {"--sign", keyFile.string(), "--edition", "40", "--expires", "30"});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pythonEdition(publicLine, given.digests[i], kRoles[i]), "40");
        const auto statement = parseSignedStatement(readFile(given.digests[i].string() + ".sig"));
        ASSERT_TRUE(statement && statement->statement.expires);
        // 30 days are 2,592,000 seconds. The 600 seconds of tolerance cover the time between
        // signing and this check.
        EXPECT_NEAR(static_cast<double>(*statement->statement.expires - secondsNow()), 30.0 * 86400,
                    600.0);
    }
    // Nothing else is signed.
    int signatures = 0;
    // Three signed rounds went into these roots, so a count of 3 also shows that each .sig was
    // replaced under its name.
    for (const fs::path& root : {given.patch, given.update})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            signatures += entry.path().extension() == ".sig";
    EXPECT_EQ(signatures, 3);
}

TEST(PublishSign, SignsWithAKeyMadeElsewhere) {
    TempDir dir;
    const ChildResult pem = reference({"private-pem", kSeed});
    ASSERT_EQ(pem.exitCode, 0) << pem.standardError;
    writeFile(dir / "python.pem", pem.standardOutput);
    ::chmod((dir / "python.pem").c_str(), 0600);
    // The public line comes from Python as well, so the signature has to match a key that publish
    // never printed.
    const std::string publicLine =
        trimmed(reference({"public-of", (dir / "python.pem").string()}).standardOutput);

    const PublishedTrees trees = publishAll(dir, {"--sign", (dir / "python.pem").string()});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pythonEdition(publicLine, trees.digests[i], kRoles[i]), "1") << trees.digests[i];
}

TEST(PublishSign, ABadKeyStopsBeforeAnythingIsWritten) {
    TempDir dir;
    writeFile(dir / "game" / "a.bin", "x");
    writeFile(dir / "p256.pem", reference({"other-pem"}).standardOutput);
    writeFile(dir / "text.pem", "not a key\n");
    const std::string good = (dir / "good.pem").string();
    ASSERT_EQ(publish({"keygen", good}).exitCode, 0);
    // The key-file cases pass --game so that the key is the only thing wrong; the usage cases that
    // name a key use a good one for the same reason. A bad key file gives 1, a bad option 2. Game
    // codes are a single digit, so 12 is refused, and 0 is no edition.
    const struct {
        std::vector<std::string> sign;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--sign", (dir / "missing.pem").string(), "--game", "1"}, kFailed, "cannot read"},
        {{"--sign", (dir / "text.pem").string(), "--game", "1"},
         kFailed,
         "no readable private key"},
        {{"--sign", (dir / "p256.pem").string(), "--game", "1"}, kFailed, "not an Ed25519 key"},
        {{"--sign"}, kUsage, "--sign needs a value"},
        {{"--sign", good}, kUsage, "patch --sign needs --game CODE"},
        {{"--sign", good, "--game", "12"}, kUsage, "a digit 0 to 9"},
        {{"--sign", good, "--game", "1", "--edition", "0"}, kUsage, "--edition takes"},
        {{"--sign", good, "--game", "1", "--expires", "soon"}, kUsage, "--expires takes"},
        {{"--game", "1"}, kUsage, "go with --sign"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{"patch", (dir / "game").string(), (dir / "out").string()};
        command.insert(command.end(), c.sign.begin(), c.sign.end());
        const ChildResult result = publish(command);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.says << result.standardError;
        EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
        EXPECT_FALSE(fs::exists(dir / "out")) << c.says;
    }
}

TEST(PublishSign, AnUnsignedEditionRemovesTheSignaturesOfTheSignedOneBefore) {
    TempDir dir;
    const fs::path keyFile = dir / "signing.pem";
    ASSERT_EQ(publish({"keygen", keyFile.string()}).exitCode, 0);
    publishAll(dir, {"--sign", keyFile.string()});
    // The content is the same in both rounds, so the old signatures would still fit the digest
    // files; they have to go because this edition is unsigned.
    const PublishedTrees unsignedTrees = publishAll(dir, {});
    for (const fs::path& digest : unsignedTrees.digests) {
        EXPECT_TRUE(fs::exists(digest)) << digest;
        EXPECT_FALSE(fs::exists(digest.string() + ".sig")) << digest;
    }
}

// A certificate `publish certify` wrote, checked by Python; trees signed under it carry it
// beside their digest files, and Python checks their statements with the signing key.
TEST(PublishCertify, WritesACertificateEachRootSignedThatPythonAccepts) {
    TempDir dir;
    std::vector<std::string> lines;
    // The order counts: lines[0] and lines[1] are the roots' public lines, lines[2] that of the
    // signing key.
    for (const char* name : {"root1.pem", "root2.pem", "signing.pem"})
        lines.push_back(trimmed(publish({"keygen", (dir / name).string()}).standardOutput));
    const fs::path certificate = dir / "signing.dat";
    // The roots are given as private key files, since each has to sign, but the signing key as its
    // public line: its private half is not needed here.
    const ChildResult certified =
        publish({"certify", certificate.string(), "--root", (dir / "root1.pem").string(), "--root",
                 (dir / "root2.pem").string(), "--signing-key", lines[2], "--key-edition", "4",
                 "--max-validity", "30", "--expires", "365"});
    ASSERT_EQ(certified.exitCode, 0) << certified.standardError;
    const ChildResult checked =
        reference({"check-certificate", certificate.string(), lines[0], lines[1]});
    EXPECT_EQ(checked.exitCode, 0) << checked.standardError;
    EXPECT_EQ(trimmed(checked.standardOutput), lines[2] + " 4");
    const std::string text = readFile(certificate);
    // The search text ends right after "expires ", because the value depends on the time of the
    // run.
    EXPECT_NE(text.find("\nmax-validity 30\nexpires "), std::string::npos) << text;

    // 30 days is exactly the certificate's max-validity, so the limit itself is allowed.
    const PublishedTrees trees =
        publishAll(dir, {"--sign", (dir / "signing.pem").string(), "--certificate",
                         certificate.string(), "--expires", "30"});
    for (int i = 0; i < 3; ++i) {
        // The certificate is copied unchanged into each digest file's folder; launcher and
        // catalogue share one copy.
        EXPECT_EQ(readFile(trees.digests[i].parent_path() / "signing-key.dat"), text);
        EXPECT_EQ(pythonEdition(lines[2], trees.digests[i], kRoles[i]), "1") << trees.digests[i];
    }

    // In order: no root at all, key edition 0, a signing key that is no key line, and the same
    // root given twice. The first two give 2 as usage errors, the other two give 1.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } refusals[] = {
        {{"certify", (dir / "x.dat").string(), "--signing-key", lines[2], "--key-edition", "1"},
         kUsage},
        {{"certify", (dir / "x.dat").string(), "--root", (dir / "root1.pem").string(),
          "--signing-key", lines[2], "--key-edition", "0"},
         kUsage},
        {{"certify", (dir / "x.dat").string(), "--root", (dir / "root1.pem").string(),
          "--signing-key", "not a key", "--key-edition", "1"},
         kFailed},
        {{"certify", (dir / "x.dat").string(), "--root", (dir / "root1.pem").string(), "--root",
          (dir / "root1.pem").string(), "--signing-key", lines[2], "--key-edition", "1"},
         kFailed},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(publish(c.arguments).exitCode, c.exitCode) << c.arguments[2];
        EXPECT_FALSE(fs::exists(dir / "x.dat"));
    }
    // A certificate of another key than the one that signs changes nothing in the tree.
    const std::string before = readFile(trees.digests[1].string() + ".sig");
    // root1.pem signs, but the certificate speaks for signing.pem. The command is the one that
    // made digests[1], so a publisher that wrote before comparing the keys would have changed that
    // signature.
    const ChildResult mismatched =
        publish({"launcher", (dir / "ORBEN_Launcher").string(),
                 "http://127.0.0.1/Launcher/ORBEN_Launcher.pak", trees.update.string(), "--sign",
                 (dir / "root1.pem").string(), "--certificate", certificate.string()});
    EXPECT_EQ(mismatched.exitCode, kFailed);
    EXPECT_NE(mismatched.standardError.find("certifies another key"), std::string::npos)
        << mismatched.standardError;
    EXPECT_EQ(readFile(trees.digests[1].string() + ".sig"), before);
}

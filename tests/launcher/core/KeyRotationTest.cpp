// Signing-key rotation end to end: roots and signing keys made by `publish keygen`,
// certificates by `publish certify`, trees by `publish patch --sign --certificate` and
// `publish resign`, served by nginx on 127.0.0.1 and taken by the real Patcher program, whose
// game folder holds the root keys and threshold in orben-update.pub.

#include "common/AcceptedEditions.h"
#include "common/KeyCertificate.h"
#include "common/UpdateSignature.h"
#include "platform/Gbk.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Refusals of different kinds are all expected to end with 101, so the tests also search the log
// for the text of the check they aim at.
constexpr int kPatcherDone = 100;
constexpr int kPatcherFailed = 101;

// Takes the arguments by value, because the program path is inserted in front of them. It hands
// back the result unchecked, so that runs expected to fail can use it too; a caller that needs
// success must test the exit code.
ChildResult publishRun(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PUBLISH_PROGRAM);
    return runChild(arguments);
}

// Drops every trailing newline, so that the key line printed by keygen can serve as one command
// argument and as one line of the key file: "abc\n\n" becomes "abc".
std::string trimmedLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The keys of the whole suite: two offline roots and two signing keys.
class KeyRotation : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_noProxy = std::make_unique<ScopedEnvironment>("no_proxy", "127.0.0.1,localhost");
        s_keys = std::make_unique<TempDir>();
        for (const char* name : {"root1", "root2", "sign1", "sign2"}) {
            const ChildResult made = publishRun({"keygen", key(name).string()});
            ASSERT_EQ(made.exitCode, 0) << made.standardError;
            s_lines[name] = trimmedLine(made.standardOutput);
        }
    }
    // Static objects would otherwise live until the process exits; resetting them here removes the
    // key folder and restores the environment as soon as the suite is done.
    static void TearDownTestSuite() {
        s_keys.reset();
        s_noProxy.reset();
    }

protected:
    static fs::path key(const std::string& name) { return *s_keys / (name + ".pem"); }
    // The map's operator[] adds an empty line for an unknown name, so a misspelt name shows up as
    // a bad key line and not as a lookup error.
    static const std::string& line(const std::string& name) { return s_lines[name]; }

    // A certificate for `signing` by `roots`, with further options of certify.
    fs::path certify(const std::string& signing, const std::string& keyEdition,
                     const std::vector<std::string>& roots,
                     const std::vector<std::string>& more = {}) {
        // The counter keeps certificates for the same key and key edition apart: the first two for
        // sign1 at key edition 1 become cert-sign1-1-1.dat and cert-sign1-1-2.dat.
        const fs::path file = m_dir / ("cert-" + signing + "-" + keyEdition + "-" +
                                       std::to_string(++m_certificates) + ".dat");
        std::vector<std::string> arguments{"certify",     file.string(),   "--signing-key",
                                           line(signing), "--key-edition", keyEdition};
        // The option is repeated for each root, so two names ask for two root signatures in one
        // certificate.
        for (const std::string& root : roots)
            arguments.insert(arguments.end(), {"--root", key(root).string()});
        arguments.insert(arguments.end(), more.begin(), more.end());
        const ChildResult result = publishRun(arguments);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a path.
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        return file;
    }

    // Publishes game 3's client `content` at `edition` into the tree `tree`, signed with
    // `signing` under `certificate`.
    void publishPatch(const std::string& tree, const std::string& content,
                      const std::string& edition, const std::string& signing,
                      const fs::path& certificate, const std::vector<std::string>& more = {}) {
        // The release folder is shared by all trees of a test and keeps the content written last,
        // so a later direct call of publish patch takes whatever was put here before.
        writeFile(m_dir / "release/bin/Client.bin", content);
        std::vector<std::string> arguments{"patch",
                                           (m_dir / "release").string(),
                                           (m_dir / tree).string(),
                                           "--sign",
                                           key(signing).string(),
                                           "--certificate",
                                           certificate.string(),
                                           "--game",
                                           "3",
                                           "--edition",
                                           edition};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const ChildResult result = publishRun(arguments);
        // A failed ASSERT leaves only this helper; the calling test goes on and reports its own
        // failures after it.
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }

    // The outcome of one Patcher run: its exit code, its log as UTF-8 (or its standard error if it
    // wrote no log) and the client file as the run left it.
    struct PatchRun {
        int exitCode = -1;
        std::string log;
        std::string gameFile;
    };

    // Runs the Patcher of the game folder against the tree `tree`; the game folder keeps
    // what earlier runs left, its record of accepted editions included.
    PatchRun patch(const std::string& tree, const std::string& keyFileText) {
        const fs::path game = m_dir / "game";
        // The game folder is filled only on the first run of a test. The program is copied last,
        // so its presence means that the files before it have been written; later runs must not
        // reset Client.bin or the accepted editions.
        if (!fs::exists(game / "Patcher")) {
            // What marks a folder as the game's current major version.
            writeFile(game / "bin/Anime_Lux_01.bin", "animation");
            writeFile(game / "bin/AnimeInfo_Lux_01.bin", "animation info");
            writeFile(game / "bin/Client.bin", "client 1.0");
            fs::copy_file(PATCHER_PROGRAM, game / "Patcher");
        }
        // Written on every run, so a test can change the roots or the threshold between runs
        // without touching the rest of the folder.
        writeFile(game / kUpdateKeyFileName, keyFileText);
        // Without this, a text found in the log could come from an earlier run.
        fs::remove(game / "Update_Log.htm");
        fs::create_directories(m_dir / "tmp");
        // The server lives only as long as this call, so each run can serve another tree to the
        // same game folder.
        NginxServer server(m_dir / tree);
        const ChildResult result = runChild(
            {(game / "Patcher").string(), server.host(), std::to_string(server.port()), "GAME:3"},
            headlessProgramOptions(game, m_dir / "tmp"));
        const fs::path log = game / "Update_Log.htm";
        // The log is GBK on disk, while the expected texts are UTF-8, so it is converted before
        // any search.
        return {result.exitCode, fs::exists(log) ? gbkToUtf8(readFile(log)) : result.standardError,
                readFile(game / "bin/Client.bin")};
    }

    // A key file without a threshold line, under which the tests expect one signature by root1 to
    // be enough.
    static std::string oneRoot() { return line("root1") + "\n"; }

    // Google Test builds a new fixture object for each test, so game folder, trees and accepted
    // editions start empty every time; only the keys are shared.
    TempDir m_dir;

private:
    int m_certificates = 0;
    static std::unique_ptr<ScopedEnvironment> s_noProxy;
    static std::unique_ptr<TempDir> s_keys;
    static std::map<std::string, std::string> s_lines;
};

std::unique_ptr<ScopedEnvironment> KeyRotation::s_noProxy;
std::unique_ptr<TempDir> KeyRotation::s_keys;
std::map<std::string, std::string> KeyRotation::s_lines;

// Takes the expected wording from signatureCheckText itself, so a reworded message needs no change
// in the tests.
std::string refusal(SignatureCheck check) {
    return signatureCheckText(check);
}

} // namespace

TEST_F(KeyRotation, APatcherFollowsANewSigningKeyAndRefusesTheRetiredOne) {
    // Both certificates come from the same root, so only the key edition, 1 against 2, ranks one
    // signing key above the other.
    const fs::path first = certify("sign1", "1", {"root1"});
    const fs::path second = certify("sign2", "2", {"root1"});
    publishPatch("server", "client 2.0", "1", "sign1", first);
    PatchRun run = patch("server", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.gameFile, "client 2.0");

    // Published over the same tree. Once this run is accepted, the game folder has seen key
    // edition 2, which the refusals below depend on.
    publishPatch("server", "client 3.0", "2", "sign2", second);
    run = patch("server", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.gameFile, "client 3.0");

    // Whoever kept the first key serves a newer edition under its own certificate.
    publishPatch("retired", "client 3.0 with a back door", "3", "sign1", first);
    // Edition 3 is above the accepted 2, so the statement's own edition is no reason to refuse;
    // key edition 1 below the accepted 2 is. The separate tree leaves the newer certificate in
    // "server" for the copy that follows.
    run = patch("retired", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_EQ(run.gameFile, "client 3.0");
    EXPECT_NE(run.log.find("更新检查失败！"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(refusal(SignatureCheck::OlderKeyEdition)), std::string::npos) << run.log;
    // Signed by the retired key under the new certificate, or by the root itself.
    fs::copy_file(m_dir / "server/gm50" / kCertificateFileName,
                  m_dir / "retired/gm50" / kCertificateFileName,
                  fs::copy_options::overwrite_existing);
    // The certificate now names sign2 while the statement still carries the signature of sign1, so
    // the expected reason changes from the key edition to the unknown key.
    run = patch("retired", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_NE(run.log.find(refusal(SignatureCheck::UnknownSigningKey)), std::string::npos)
        << run.log;
    // The copied certificate has to go first; otherwise the tree would still offer one and
    // NoCertificate could not be the answer.
    fs::remove(m_dir / "retired/gm50" / kCertificateFileName);
    publishRun({"patch", (m_dir / "release").string(), (m_dir / "retired").string(), "--sign",
                key("root1").string(), "--game", "3", "--edition", "4"});
    run = patch("retired", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_NE(run.log.find(refusal(SignatureCheck::NoCertificate)), std::string::npos) << run.log;
    EXPECT_EQ(run.gameFile, "client 3.0");
}

TEST_F(KeyRotation, AFastForwardWithALeakedKeyEndsWithTheNextKey) {
    const fs::path leaked = certify("sign1", "1", {"root1"});
    const fs::path next = certify("sign2", "2", {"root1"});
    // Editions are ranked within a key edition. Here the game folder accepts key edition 1 with
    // edition 1000000; the next tree has key edition 2 with edition 5 and must still pass, because
    // the higher key edition counts before the lower edition.
    publishPatch("server", "client 2.0", "1000000", "sign1", leaked);
    EXPECT_EQ(patch("server", oneRoot()).exitCode, kPatcherDone);
    publishPatch("next", "client 3.0", "5", "sign2", next);
    PatchRun run = patch("next", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.gameFile, "client 3.0");
    // From then on the floor is the new key's own.
    publishPatch("older", "client 2.5", "4", "sign2", next);
    run = patch("older", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_NE(run.log.find(refusal(SignatureCheck::OlderEdition)), std::string::npos) << run.log;
}

TEST_F(KeyRotation, AThresholdOfTwoRootsNeedsBothSignatures) {
    // One line for each root, then the number of root signatures a certificate needs.
    const std::string bothRoots = line("root1") + "\n" + line("root2") + "\nthreshold 2\n";
    publishPatch("one", "client 2.0", "1", "sign1", certify("sign1", "1", {"root1"}));
    PatchRun run = patch("one", bothRoots);
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_EQ(run.gameFile, "client 1.0");
    EXPECT_NE(run.log.find(refusal(SignatureCheck::TooFewRootSignatures)), std::string::npos)
        << run.log;
    // Same content, edition and signing key as in the refused tree; only the second root signature
    // differs. That edition 1 is taken now also shows that the refused run did not block it.
    publishPatch("two", "client 2.0", "1", "sign1", certify("sign1", "1", {"root1", "root2"}));
    run = patch("two", bothRoots);
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.gameFile, "client 2.0");
}

TEST_F(KeyRotation, MaxValidityBoundsHowLongAStatementMayLive) {
    // Both certificates name sign1 at key edition 1 and differ in the allowed validity, 7 or 30
    // days, which lets one stand in for the other further down.
    const fs::path week = certify("sign1", "1", {"root1"}, {"--max-validity", "7"});
    const fs::path month = certify("sign1", "1", {"root1"}, {"--max-validity", "30"});
    // publish refuses what the programs would refuse.
    writeFile(m_dir / "release/bin/Client.bin", "client 2.0");
    // The empty string stands for a call without --expires, the other for 30 days against the 7
    // allowed. Both must fail, so publish is called directly here: publishPatch asserts success.
    for (const char* expires : {"", "30"}) {
        std::vector<std::string> arguments{"patch",
                                           (m_dir / "release").string(),
                                           (m_dir / "refused").string(),
                                           "--sign",
                                           key("sign1").string(),
                                           "--certificate",
                                           week.string(),
                                           "--game",
                                           "3"};
        if (*expires)
            arguments.insert(arguments.end(), {"--expires", expires});
        const ChildResult refused = publishRun(arguments);
        EXPECT_EQ(refused.exitCode, 1) << expires;
        EXPECT_NE(refused.standardError.find("max-validity"), std::string::npos)
            << refused.standardError;
        // A refusal must come before signing, so no signature file may be left in the tree.
        EXPECT_FALSE(fs::exists(m_dir / "refused/gm50/update_md5.dat.sig"));
    }
    // A statement that lives 30 days, beside a certificate that allows 7.
    publishPatch("server", "client 2.0", "1", "sign1", month, {"--expires", "30"});
    // Since publish refuses this pair, the tree is signed under the 30-day certificate and the
    // 7-day one is put in its place. Key and key edition still match, so only the lifetime, 30
    // against 7, is left to refuse.
    fs::copy_file(week, m_dir / "server/gm50" / kCertificateFileName,
                  fs::copy_options::overwrite_existing);
    PatchRun run = patch("server", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherFailed);
    EXPECT_EQ(run.gameFile, "client 1.0");
    EXPECT_NE(run.log.find(refusal(SignatureCheck::OutlivesMaxValidity)), std::string::npos)
        << run.log;
    // Five days fit into the seven allowed, so the same certificate now passes.
    publishPatch("server", "client 2.0", "2", "sign1", week, {"--expires", "5"});
    run = patch("server", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.gameFile, "client 2.0");
}

TEST_F(KeyRotation, ResignRenewsTheExpiryOfTheSameEditionsUnderAnyCertifiedKey) {
    const fs::path first = certify("sign1", "1", {"root1"});
    publishPatch("server", "client 2.0", "7", "sign1", first, {"--expires", "1"});
    EXPECT_EQ(patch("server", oneRoot()).exitCode, kPatcherDone);
    // Kept as text, to compare the signed statement before and after resigning.
    const std::string before = readFile(m_dir / "server/gm50/update_md5.dat.sig");
    const fs::path second = certify("sign2", "2", {"root1"});
    const ChildResult resigned =
        publishRun({"resign", (m_dir / "server").string(), "--sign", key("sign2").string(),
                    "--certificate", second.string(), "--expires", "3"});
    ASSERT_EQ(resigned.exitCode, 0) << resigned.standardError;
    const std::string after = readFile(m_dir / "server/gm50/update_md5.dat.sig");
    EXPECT_NE(after, before);
    // The newlines on both sides make this match the whole line, so an edition such as 17 or 70
    // would not pass for 7.
    EXPECT_NE(after.find("\nedition 7\n"), std::string::npos) << after;
    // Takes up to 30 characters from the word "expires" in the old statement and requires that
    // they are absent from the new one, so the expiry must have changed. If the old statement had
    // no such word, substr would throw and the test would fail.
    EXPECT_EQ(after.find(before.substr(before.find("expires"), 30)), std::string::npos);
    // Resigning must also replace the certificate in the tree; with the one for sign1 left there,
    // the new signature would not fit it.
    EXPECT_EQ(readFile(m_dir / "server/gm50" / kCertificateFileName), readFile(second));
    // The game folder already holds edition 7, so this shows that an equal edition under a newer
    // key is accepted and not taken for an older one.
    const PatchRun run = patch("server", oneRoot());
    EXPECT_EQ(run.exitCode, kPatcherDone) << run.log;
    EXPECT_EQ(run.log.find("更新签名未通过验证"), std::string::npos) << run.log;
    // Reads the record in the game folder directly: the run must have raised the key edition from
    // 1 to 2, although the edition stayed at 7.
    EXPECT_EQ(AcceptedEditions((m_dir / "game").string()).keyEdition(), 2u);

    // Without the certificate the tree's signing key cannot sign, and nothing is changed.
    const ChildResult stray = publishRun(
        {"resign", (m_dir / "server").string(), "--sign", key("sign2").string(), "--expires", "3"});
    EXPECT_EQ(stray.exitCode, 1);
    EXPECT_NE(stray.standardError.find("--certificate"), std::string::npos) << stray.standardError;
    EXPECT_EQ(readFile(m_dir / "server/gm50/update_md5.dat.sig"), after);
}

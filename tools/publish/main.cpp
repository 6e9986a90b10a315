/*
 * Turns the command line into one publishing step. run takes the command from the first argument,
 * the option helpers remove their options from the argument list, and the number of arguments left
 * is checked before the matching publisher is called. Mistakes on the command line are collected
 * in `problem` and end with the usage text, while failures of the work itself arrive in main as
 * exceptions. For patch, launcher and catalogue the order is fixed: load the key, check the target
 * folder, publish, and sign the main digest file last.
 */
#include "common/DeltaIndex.h"
#include "common/ServerTree.h"
#include "common/UpdateSignature.h"
#include "tools/publish/CataloguePublisher.h"
#include "tools/publish/KeyCertifying.h"
#include "tools/publish/LauncherPublisher.h"
#include "tools/publish/PatchPublisher.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Resigning.h"
#include "tools/publish/UpdateSigning.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// publish: turns a build into the static trees the update and patch servers serve.

namespace {

// A wrong command line has its own exit code, so a calling script can tell it from a publish that
// failed.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::uint64_t kMaxEdition = 999999999999999999ull; // 18 digits: any counter or date
// About a hundred years. The bound also keeps the conversion to seconds in daysFromNow far from
// overflowing 64 bits.
constexpr std::uint64_t kMaxExpiryDays = 36500;

const char* const kUsage =
    "usage:\n"
    "  publish patch GAME_DIR OUT_DIR [--delta-from OLD_GAME_DIR]...\n"
    "      the patch server's tree: OUT_DIR/gm50/Update.TXT, update_md5.dat and one packed\n"
    "      NAME.bz2 per game file; with --delta-from (once per older edition) also\n"
    "      NAME.<md5 of the old file>.zst, a delta from the old file where it is small, and\n"
    "      their index deltas.txt\n"
    "  publish launcher PROGRAM PACKAGE_URL OUT_DIR\n"
    "      a new launcher on the update server: the package at PACKAGE_URL's path below\n"
    "      OUT_DIR, OUT_DIR/Launcher/launcher_url.dat and launcher_md5.dat\n"
    "  publish catalogue GAMELIST REGIONLIST OUT_DIR\n"
    "      the catalogue: OUT_DIR/Launcher/GameList.xml, RegionList.xml and xml_md5.dat\n"
    "  publish keygen KEYFILE\n"
    "      a new key in KEYFILE (readable by you only); prints its public key line: for a\n"
    "      root, what the programs are given (orben-update.pub, or the build's\n"
    "      ORBEN_UPDATE_PUBLIC_KEY); for a signing key, what certify takes\n"
    "  publish certify CERT_FILE --root ROOTKEY [--root ROOTKEY]... --signing-key LINE\n"
    "                 --key-edition N [--max-validity DAYS] [--expires DAYS]\n"
    "      a key certificate in CERT_FILE: the roots' word that the signing key whose\n"
    "      public key line is LINE signs statements from key edition N on (a new signing\n"
    "      key needs a higher N); with --max-validity programs refuse statements that\n"
    "      expire more than DAYS days after they check them, or never\n"
    "  publish resign OUT_DIR --sign KEYFILE [--certificate CERT_FILE] --expires DAYS\n"
    "      new statements for the signed digest files already in OUT_DIR: the same\n"
    "      editions, a new expiry (what a daily job runs, and how a tree moves to a new\n"
    "      signing key)\n"
    "options of patch, launcher and catalogue:\n"
    "  --sign KEYFILE\n"
    "      also write NAME.sig beside the digest file, after everything else: a statement\n"
    "      signed with KEYFILE that names the file, what it is and its edition\n"
    "  --certificate CERT_FILE\n"
    "      with --sign: the certificate of KEYFILE, put into the tree as signing-key.dat\n"
    "      before the statements\n"
    "  --game CODE\n"
    "      patch with --sign (required there): the catalogue's Code of the game (0 to 9);\n"
    "      patchers of other games refuse the tree\n"
    "  --edition N\n"
    "      with --sign: the statement's edition (default: one more than the edition\n"
    "      already in OUT_DIR, 1 for a new tree); programs refuse an edition lower than\n"
    "      one they accepted before\n"
    "  --expires DAYS\n"
    "      with --sign: programs refuse the statement DAYS days from now\n";

// Returns the exit code, so that a caller can report a problem and leave in one statement.
int usage(const std::string& problem) {
    std::fprintf(stderr, "publish: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// Takes "NAME VALUE" out of the arguments; a bare or repeated NAME is reported through
// `problem`.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name,
                                      std::string& problem) {
    std::optional<std::string> value;
    // Starts at 1 because args[0] is the command.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        // A second occurrence is an error rather than an override. The caller must look at
        // `problem`, since an empty result alone also means that the option was not given.
        if (i + 1 == args.size() || value) {
            problem = value ? name + " given twice" : name + " needs a value";
            return std::nullopt;
        }
        value = args[i + 1];
        // Name and value both go, which leaves the positional arguments for the count checks:
        // patch --sign K A B becomes patch A B.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        // The erase moved the next argument into slot i, so the step back cancels the loop's ++i
        // and that argument is not skipped. As i is at least 1, it cannot wrap.
        --i;
    }
    return value;
}

// Takes every "NAME VALUE" out of the arguments; a bare NAME is reported through `problem`.
std::vector<std::string> takeRepeatedOption(std::vector<std::string>& args, const std::string& name,
                                            std::string& problem) {
    std::vector<std::string> values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        if (i + 1 == args.size()) {
            problem = name + " needs a value";
            return values;
        }
        // Values keep the order in which they were given.
        values.push_back(args[i + 1]);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        // Stays on the same slot after the erase, as in takeOption.
        --i;
    }
    return values;
}

// A whole decimal number from 1 up to `most`.
std::optional<std::uint64_t> positiveNumber(const std::string& text, std::uint64_t most) {
    std::uint64_t value = 0;
    // from_chars accepts no leading space or sign for an unsigned value and reports overflow as an
    // error. It stops at the first character that is no digit, so "12x" is caught by comparing
    // `end` with the end of the text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > most)
        return std::nullopt;
    return value;
}

// The moment DAYS days from now, for an option `name`; a bad number goes to `problem`.
std::optional<std::int64_t> daysFromNow(const std::string& days, const std::string& name,
                                        std::string& problem) {
    const std::optional<std::uint64_t> value = positiveNumber(days, kMaxExpiryDays);
    if (!value) {
        problem = name + " takes a number of days from 1 to " + std::to_string(kMaxExpiryDays);
        return std::nullopt;
    }
    // The cast is harmless because positiveNumber has limited the value to kMaxExpiryDays. The
    // result is an absolute time, fixed when the options are read and not when the statement is
    // signed.
    return secondsNow() + static_cast<std::int64_t>(*value) * kSecondsPerDay;
}

// What the command line says about signing. Without `keyFile` the tree is published unsigned, and
// takeSignOptions then lets none of the other fields be set.
struct SignOptions {
    std::optional<std::filesystem::path> keyFile;
    std::optional<std::filesystem::path> certificateFile;
    std::optional<std::string> gameCode;
    StatementTerms terms; // role and scope are filled per command
};

// The signing options; a problem with them is reported through `problem`.
SignOptions takeSignOptions(std::vector<std::string>& args, std::string& problem) {
    SignOptions options;
    // The options are taken one after the other even when one is wrong, and `problem` is looked at
    // once after the last. If several are wrong, the latest message remains.
    if (const auto keyFile = takeOption(args, "--sign", problem))
        options.keyFile = *keyFile;
    if (const auto certificateFile = takeOption(args, "--certificate", problem))
        options.certificateFile = *certificateFile;
    options.gameCode = takeOption(args, "--game", problem);
    const std::optional<std::string> edition = takeOption(args, "--edition", problem);
    const std::optional<std::string> expires = takeOption(args, "--expires", problem);
    if (!problem.empty())
        return options;
    // Signing details without a key are refused instead of ignored; otherwise an operator could
    // believe the tree was signed.
    if (!options.keyFile && (options.gameCode || edition || expires || options.certificateFile)) {
        problem = "--game, --edition, --expires and --certificate go with --sign";
        return options;
    }
    if (options.gameCode && (options.gameCode->size() != 1 || (*options.gameCode)[0] < '0' ||
                             (*options.gameCode)[0] > '9')) {
        problem = "--game takes the catalogue's Code of the game, a digit 0 to 9";
        return options;
    }
    if (edition) {
        // A bad number leaves the edition unset, which elsewhere means "the next one". Setting
        // `problem` is what keeps a typing error from turning into that default.
        options.terms.edition = positiveNumber(*edition, kMaxEdition);
        if (!options.terms.edition)
            problem = "--edition takes a whole number from 1";
    }
    // daysFromNow touches `problem` only on failure, so a message about the edition survives a
    // valid expiry.
    if (expires)
        options.terms.expires = daysFromNow(*expires, "--expires", problem);
    return options;
}

// The signing key and its certificate, read and checked before anything is written.
struct Signer {
    // Unset means that this run publishes without signing.
    std::optional<SigningKey> key;
    // Set only together with `key`, since loadSigner returns early when there is no key file.
    std::optional<TreeCertificate> certificate;
};

// Loads the key first because the certificate is loaded against it. Without a key file the result
// is an empty Signer, which the later steps take as "unsigned".
Signer loadSigner(const SignOptions& options) {
    Signer signer;
    if (!options.keyFile)
        return signer;
    signer.key.emplace(SigningKey::load(*options.keyFile));
    if (options.certificateFile) {
        signer.certificate.emplace(
            TreeCertificate::load(*options.certificateFile, *signer.key, secondsNow()));
        // The expiry the new statements will carry is put to the certificate here, before the
        // publisher runs, and not when the first statement is signed.
        signer.certificate->checkStatementExpiry(options.terms.expires, secondsNow());
    }
    return signer;
}

// A tree's folder of digest files may take the statements about to be written.
void checkTreeFolder(const Signer& signer, const std::filesystem::path& folder) {
    // An unsigned publish has no certificate to compare, so the folder is not examined.
    if (!signer.key)
        return;
    // Nothing is returned, so a refusal can reach the caller only as an exception. It then ends
    // the run before the publisher is called.
    if (signer.certificate)
        signer.certificate->checkReplaces(folder);
    else
        refuseStrayCertificate(folder);
}

// The digest file is the last file a publish step writes and its statement comes after it:
// a program that fetches in the moment between finds the previous statement beside the new
// digest, refuses and succeeds at its next start; it never takes an unsigned digest. Without
// a key a statement left by a signed edition is removed, since it no longer matches.
void finishDigestFile(const Signer& signer, const SignOptions& options,
                      const std::filesystem::path& digest, const char* role,
                      const std::string& scope) {
    if (signer.key) {
        // A copy, because role and scope differ from call to call: patch comes here for the index
        // of deltas and again for the list, with the same options.
        StatementTerms terms = options.terms;
        terms.role = role;
        terms.scope = scope;
        // The certificate goes in before the statement, so that a program finding the new
        // statement can already fetch the certificate for its key.
        if (signer.certificate)
            signer.certificate->placeIn(digest.parent_path());
        // The message below uses the returned statement and not `terms`, because signDigestFile
        // picks the edition itself when none was given.
        const SignedStatement statement = signDigestFile(*signer.key, digest, terms);
        // The temporary text from utcTimeText lives until the end of the whole printf statement,
        // so its c_str() stays valid for the call.
        std::printf("signed %s (%s, %s, edition %llu%s%s)\n", digest.string().c_str(), role,
                    scope.c_str(), static_cast<unsigned long long>(statement.edition),
                    statement.expires ? ", expires " : "",
                    statement.expires ? utcTimeText(*statement.expires).c_str() : "");
    } else if (removeStaleSignature(digest)) {
        // Printed only when a signature was really there; a tree that was never signed gives no
        // message.
        std::printf("removed the signature of the previous edition beside %s (this one is "
                    "not signed)\n",
                    digest.string().c_str());
    }
}

// Reads its own options, takes what is left as CERT_FILE and checks every number before a root key
// is opened. The argument list is passed by value because the option helpers shorten it.
int certify(std::vector<std::string> args) {
    std::string problem;
    const std::vector<std::string> rootFiles = takeRepeatedOption(args, "--root", problem);
    const std::optional<std::string> signingKey = takeOption(args, "--signing-key", problem);
    const std::optional<std::string> keyEdition = takeOption(args, "--key-edition", problem);
    const std::optional<std::string> maxValidity = takeOption(args, "--max-validity", problem);
    const std::optional<std::string> expires = takeOption(args, "--expires", problem);
    if (!problem.empty())
        return usage(problem);
    // Two arguments must remain, the command and CERT_FILE. A misspelled option stays in the list
    // and fails this count.
    if (args.size() != 2 || rootFiles.empty() || !signingKey || !keyEdition)
        return usage("certify takes CERT_FILE, --root ROOTKEY, --signing-key LINE and "
                     "--key-edition N");
    CertificateTerms terms;
    terms.signingKeyLine = *signingKey;
    // positiveNumber never returns 0, so 0 can stand for a bad number here.
    terms.keyEdition = positiveNumber(*keyEdition, kMaxEdition).value_or(0);
    if (terms.keyEdition == 0)
        return usage("--key-edition takes a whole number from 1");
    // Left unset when the option is missing, so "no limit" stays distinct from a number that could
    // not be read, which is refused.
    if (maxValidity) {
        terms.maxValidityDays = positiveNumber(*maxValidity, kMaxExpiryDays);
        if (!terms.maxValidityDays)
            return usage("--max-validity takes a number of days from 1 to " +
                         std::to_string(kMaxExpiryDays));
    }
    // Assigns and tests in one expression: the expiry is stored in `terms`, and an empty result
    // means daysFromNow has filled `problem`.
    if (expires && !(terms.expires = daysFromNow(*expires, "--expires", problem)))
        return usage(problem);
    // The root keys are loaded in full before certifySigningKey is called, so one unreadable root
    // file stops the command before that.
    std::vector<SigningKey> roots;
    for (const std::string& rootFile : rootFiles)
        roots.push_back(SigningKey::load(rootFile));
    certifySigningKey(roots, terms, args[1]);
    std::printf("certified %s with key edition %llu by %zu root%s in %s\n", signingKey->c_str(),
                static_cast<unsigned long long>(terms.keyEdition), roots.size(),
                roots.size() == 1 ? "" : "s", args[1].c_str());
    return kExitOk;
}

// Expects options that takeSignOptions has already taken out of `args` and found without a
// problem; run checks that before calling.
int resign(const std::vector<std::string>& args, const SignOptions& sign) {
    // The key file and the expiry must be present: both are dereferenced below without another
    // test.
    if (args.size() != 2 || !sign.keyFile || !sign.terms.expires)
        return usage("resign takes OUT_DIR, --sign KEYFILE and --expires DAYS");
    if (sign.gameCode || sign.terms.edition)
        return usage("resign keeps each statement's game and edition: no --game or --edition");
    const Signer signer = loadSigner(sign);
    // The key is set because the key file was checked above. The certificate is passed as a
    // pointer, null when none was given.
    const std::vector<std::filesystem::path> resigned =
        resignTree(args[1], *signer.key, signer.certificate ? &*signer.certificate : nullptr,
                   *sign.terms.expires, secondsNow());
    // Reported after resignTree has returned, so nothing is announced as signed when it throws.
    for (const std::filesystem::path& digest : resigned)
        std::printf("signed %s again, expires %s\n", digest.string().c_str(),
                    utcTimeText(*sign.terms.expires).c_str());
    return kExitOk;
}

// Picks the command and returns the exit code. Each branch checks its own argument count, which
// includes the command itself, so patch with two folders has 3.
int run(std::vector<std::string> args) {
    if (args.empty())
        return usage("say what to publish");
    // A reference into `args` that stays valid while options are removed, because the helpers
    // erase from index 1 on and erasing leaves earlier elements in place.
    const std::string& what = args[0];
    if (what == "-h" || what == "--help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (what == "keygen") {
        if (args.size() != 2)
            return usage("keygen takes KEYFILE");
        const std::string publicLine = generateSigningKey(args[1]);
        // The notice goes to stderr and the key line alone to stdout, so the output can be
        // redirected or piped as it is.
        std::fprintf(stderr, "publish: wrote the private key %s; keep it secret. The public key:\n",
                     args[1].c_str());
        std::printf("%s\n", publicLine.c_str());
        return kExitOk;
    }
    // Has to come before takeSignOptions: certify has an --expires of its own, which would be
    // refused there for lack of --sign.
    if (what == "certify")
        return certify(std::move(args));
    std::string problem;
    SignOptions sign = takeSignOptions(args, problem);
    // Handled before --delta-from is taken. Given to resign, that option stays among the arguments
    // and fails its count.
    if (what == "resign") {
        if (!problem.empty())
            return usage(problem);
        return resign(args, sign);
    }
    const std::vector<std::string> deltaFrom = takeRepeatedOption(args, "--delta-from", problem);
    if (!problem.empty())
        return usage(problem);
    // Checked before the key is loaded, like the other rules about which options go together.
    if (what != "patch" && !deltaFrom.empty())
        return usage("--delta-from goes with patch only");
    if (what == "patch" && sign.keyFile && !sign.gameCode)
        return usage("patch --sign needs --game CODE, the catalogue's Code of the game");
    if (what != "patch" && sign.gameCode)
        return usage("--game goes with patch only");
    // The key and certificate are read before anything is written, so a bad one changes
    // nothing.
    const Signer signer = loadSigner(sign);
    if (what == "patch") {
        if (args.size() != 3)
            return usage("patch takes GAME_DIR and OUT_DIR");
        // Called before publishPatch, so that a refused folder keeps its present files.
        checkTreeFolder(signer, std::filesystem::path(args[2]) / kPatchTreeFolder);
        // This file's statement sets the edition for the whole run. With the list at 7, index and
        // list both get 8; left unset, signDigestFile would count from the signature beside each
        // file, and the two could drift apart.
        const std::filesystem::path listDigest =
            std::filesystem::path(args[2]) / kPatchTreeFolder / kListDigestName;
        // The game code can be missing only when there is no key, and finishDigestFile uses the
        // scope only for signing.
        const std::string scope = gameScope(sign.gameCode.value_or(""));
        // The index of deltas carries the list's edition: a patcher takes an index only from
        // the edition of the list it accepted or a later one, never a replayed older one.
        if (signer.key && !sign.terms.edition)
            sign.terms.edition = publishedEdition(listDigest) + 1;
        PatchPublishOptions options;
        options.deltaFrom.assign(deltaFrom.begin(), deltaFrom.end());
        // Captures by reference, which holds because publishPatch is called in this same block.
        // `sign` already carries the fixed edition by the time the callback can run.
        options.onDeltaIndex = [&](const std::filesystem::path& index) {
            finishDigestFile(signer, sign, index, kRoleDeltaIndex, scope);
        };
        const PatchPublishResult result = publishPatch(args[1], args[2], options);
        for (const std::string& skipped : result.skipped)
            std::printf("skipped %s\n", skipped.c_str());
        std::printf("published %zu files and %zu deltas to %s/gm50\n", result.entries,
                    result.deltas, args[2].c_str());
        // Signed after publishPatch has returned. The list's statement is what announces the
        // edition, so the files it leads to have to be in place first.
        finishDigestFile(signer, sign, listDigest, kRoleUpdateList, scope);
        return kExitOk;
    }
    if (what == "launcher") {
        if (args.size() != 4)
            return usage("launcher takes PROGRAM, PACKAGE_URL and OUT_DIR");
        // Launcher and catalogue share this folder, and therefore also the certificate that is
        // checked here.
        checkTreeFolder(signer, std::filesystem::path(args[3]) / kLauncherFolder);
        const LauncherPublishResult result = publishLauncher(args[1], args[2], args[3]);
        std::printf("published %s (%llu bytes), launcher digest %s\n",
                    result.package.string().c_str(),
                    static_cast<unsigned long long>(result.packageSize), result.digest.c_str());
        // No edition is fixed in advance as for patch: one digest file is signed here, so
        // signDigestFile can count on from its own signature.
        finishDigestFile(signer, sign,
                         std::filesystem::path(args[3]) / kLauncherFolder / kLauncherDigestName,
                         kRoleLauncher, kScopeLauncherChannel);
        return kExitOk;
    }
    if (what == "catalogue") {
        if (args.size() != 4)
            return usage("catalogue takes GAMELIST, REGIONLIST and OUT_DIR");
        checkTreeFolder(signer, std::filesystem::path(args[3]) / kLauncherFolder);
        const CataloguePublishResult result = publishCatalogue(args[1], args[2], args[3]);
        std::printf("published the catalogue: %s %s\n", result.gameListDigest.c_str(),
                    result.regionListDigest.c_str());
        // The signature beside xml_md5.dat is separate from the launcher's, so the default
        // editions of the two count independently. The scope is the same for both; the role tells
        // their statements apart.
        finishDigestFile(signer, sign,
                         std::filesystem::path(args[3]) / kLauncherFolder / "xml_md5.dat",
                         kRoleCatalogue, kScopeLauncherChannel);
        return kExitOk;
    }
    // An unknown command gets here only after its options were read and a given key was loaded, so
    // a mistake in those is reported first.
    return usage("unknown command \"" + what + "\"");
}

} // namespace

// The last stop for exceptions: both handlers print one line and fall through to the common exit
// code. The program name is dropped, so run sees the command at index 0.
int main(int argc, char* argv[]) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const PublishError& e) {
        std::fprintf(stderr, "publish: %s\n", e.what());
    } catch (const std::exception& e) {
        // Catches what the publishing code did not turn into a PublishError, such as a filesystem
        // error or a lack of memory, so that it ends with a message and not in std::terminate.
        std::fprintf(stderr, "publish: unexpected failure: %s\n", e.what());
    }
    return kExitFailed;
}

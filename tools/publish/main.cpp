#include "tools/publish/CataloguePublisher.h"
#include "tools/publish/LauncherPublisher.h"
#include "tools/publish/PatchPublisher.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/UpdateSigning.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// publish: turns a build into the static trees the update and patch servers serve.

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage:\n"
    "  publish patch GAME_DIR OUT_DIR\n"
    "      the patch server's tree: OUT_DIR/gm50/Update.TXT, update_md5.dat and one packed\n"
    "      NAME.bz2 per game file\n"
    "  publish launcher PROGRAM PACKAGE_URL OUT_DIR\n"
    "      a new launcher on the update server: the package at PACKAGE_URL's path below\n"
    "      OUT_DIR, OUT_DIR/Launcher/launcher_url.dat and launcher_md5.dat\n"
    "  publish catalogue GAMELIST REGIONLIST OUT_DIR\n"
    "      the catalogue: OUT_DIR/Launcher/GameList.xml, RegionList.xml and xml_md5.dat\n"
    "  publish keygen KEYFILE\n"
    "      a new signing key in KEYFILE (readable by you only); prints the public key line\n"
    "      the programs are given (orben-update.pub, or the build's ORBEN_UPDATE_PUBLIC_KEY)\n"
    "options of patch, launcher and catalogue:\n"
    "  --sign KEYFILE\n"
    "      also write NAME.sig beside the digest file, after everything else\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "publish: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// Takes "--sign KEYFILE" out of the arguments. Throws nothing; a bare "--sign" is reported
// through `problem`.
std::optional<std::filesystem::path> takeSignOption(std::vector<std::string>& args,
                                                    std::string& problem) {
    std::optional<std::filesystem::path> keyFile;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--sign")
            continue;
        if (i + 1 == args.size() || keyFile) {
            problem = keyFile ? "--sign given twice" : "--sign needs the KEYFILE";
            return std::nullopt;
        }
        keyFile = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        --i;
    }
    return keyFile;
}

// The digest file is the last file a publish step writes and its signature comes after it:
// a program that fetches in the moment between finds the previous signature beside the new
// digest, refuses and succeeds at its next start; it never takes an unsigned digest. Without
// a key a signature left by a signed edition is removed, since it no longer matches.
void finishDigestFile(const std::optional<SigningKey>& key, const std::filesystem::path& digest) {
    if (key) {
        signDigestFile(*key, digest);
        std::printf("signed %s\n", digest.string().c_str());
    } else if (removeStaleSignature(digest)) {
        std::printf("removed the signature of the previous edition beside %s (this one is "
                    "not signed)\n",
                    digest.string().c_str());
    }
}

int run(std::vector<std::string> args) {
    if (args.empty())
        return usage("say what to publish");
    const std::string& what = args[0];
    if (what == "-h" || what == "--help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (what == "keygen") {
        if (args.size() != 2)
            return usage("keygen takes KEYFILE");
        const std::string publicLine = generateSigningKey(args[1]);
        std::fprintf(stderr, "publish: wrote the private key %s; keep it secret. The public key:\n",
                     args[1].c_str());
        std::printf("%s\n", publicLine.c_str());
        return kExitOk;
    }
    std::string problem;
    const std::optional<std::filesystem::path> keyFile = takeSignOption(args, problem);
    if (!problem.empty())
        return usage(problem);
    // The key is read before anything is written, so a bad key file changes nothing.
    std::optional<SigningKey> key;
    if (keyFile)
        key.emplace(SigningKey::load(*keyFile));
    if (what == "patch") {
        if (args.size() != 3)
            return usage("patch takes GAME_DIR and OUT_DIR");
        const PatchPublishResult result = publishPatch(args[1], args[2]);
        for (const std::string& skipped : result.skipped)
            std::printf("skipped %s\n", skipped.c_str());
        std::printf("published %zu files to %s/gm50\n", result.entries, args[2].c_str());
        finishDigestFile(key, std::filesystem::path(args[2]) / "gm50" / "update_md5.dat");
        return kExitOk;
    }
    if (what == "launcher") {
        if (args.size() != 4)
            return usage("launcher takes PROGRAM, PACKAGE_URL and OUT_DIR");
        const LauncherPublishResult result = publishLauncher(args[1], args[2], args[3]);
        std::printf("published %s (%llu bytes), launcher digest %s\n",
                    result.package.string().c_str(),
                    static_cast<unsigned long long>(result.packageSize), result.digest.c_str());
        finishDigestFile(key, std::filesystem::path(args[3]) / "Launcher" / "launcher_md5.dat");
        return kExitOk;
    }
    if (what == "catalogue") {
        if (args.size() != 4)
            return usage("catalogue takes GAMELIST, REGIONLIST and OUT_DIR");
        const CataloguePublishResult result = publishCatalogue(args[1], args[2], args[3]);
        std::printf("published the catalogue: %s %s\n", result.gameListDigest.c_str(),
                    result.regionListDigest.c_str());
        finishDigestFile(key, std::filesystem::path(args[3]) / "Launcher" / "xml_md5.dat");
        return kExitOk;
    }
    return usage("unknown command \"" + what + "\"");
}

} // namespace

int main(int argc, char* argv[]) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const PublishError& e) {
        std::fprintf(stderr, "publish: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "publish: unexpected failure: %s\n", e.what());
    }
    return kExitFailed;
}

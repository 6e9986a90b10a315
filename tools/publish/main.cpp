#include "tools/publish/CataloguePublisher.h"
#include "tools/publish/LauncherPublisher.h"
#include "tools/publish/PatchPublisher.h"
#include "tools/publish/PublishError.h"

#include <cstdio>
#include <exception>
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
    "      the catalogue: OUT_DIR/Launcher/GameList.xml, RegionList.xml and xml_md5.dat\n";

int usage(const std::string& problem) {
    std::fprintf(stderr, "publish: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

int run(const std::vector<std::string>& args) {
    if (args.empty())
        return usage("say what to publish");
    const std::string& what = args[0];
    if (what == "-h" || what == "--help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (what == "patch") {
        if (args.size() != 3)
            return usage("patch takes GAME_DIR and OUT_DIR");
        const PatchPublishResult result = publishPatch(args[1], args[2]);
        for (const std::string& skipped : result.skipped)
            std::printf("skipped %s\n", skipped.c_str());
        std::printf("published %zu files to %s/gm50\n", result.entries, args[2].c_str());
        return kExitOk;
    }
    if (what == "launcher") {
        if (args.size() != 4)
            return usage("launcher takes PROGRAM, PACKAGE_URL and OUT_DIR");
        const LauncherPublishResult result = publishLauncher(args[1], args[2], args[3]);
        std::printf("published %s (%llu bytes), launcher digest %s\n",
                    result.package.string().c_str(),
                    static_cast<unsigned long long>(result.packageSize), result.digest.c_str());
        return kExitOk;
    }
    if (what == "catalogue") {
        if (args.size() != 4)
            return usage("catalogue takes GAMELIST, REGIONLIST and OUT_DIR");
        const CataloguePublishResult result = publishCatalogue(args[1], args[2], args[3]);
        std::printf("published the catalogue: %s %s\n", result.gameListDigest.c_str(),
                    result.regionListDigest.c_str());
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

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct LauncherPublishResult {
    std::filesystem::path package; // where the package was written inside OUT_DIR
    std::uint64_t packageSize = 0;
    std::string digest;
};

// Publishes a new launcher on the update server's tree: the packed program at the place
// PACKAGE_URL names (its path below OUT_DIR), "Launcher/launcher_url.dat" with the URL and
// the package size, and "Launcher/launcher_md5.dat" with the program's digest, in this order,
// so that a launcher which sees the new digest also finds the information and the package.
// Throws PublishError when the URL cannot be handed on or the program cannot be read.
LauncherPublishResult publishLauncher(const std::filesystem::path& program,
                                      const std::string& packageUrl,
                                      const std::filesystem::path& outDir);

// The package's location below the server root for an http:// URL: the URL's path with
// %XX escapes decoded. Throws PublishError for a URL the launcher and the self-updater
// cannot carry (see the README) or a path that leaves the server root.
std::filesystem::path packagePathForUrl(const std::string& packageUrl);

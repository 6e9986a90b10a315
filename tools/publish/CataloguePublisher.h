#pragma once

#include <filesystem>
#include <string>

struct CataloguePublishResult {
    std::string gameListDigest;
    std::string regionListDigest;
};

// Publishes the game and region catalogue: "Launcher/GameList.xml" and
// "Launcher/RegionList.xml" byte for byte, then "Launcher/xml_md5.dat" with both digests.
// Both files are checked first: they must parse as XML with the roots "Gamelist" and
// "Regionlist" and hold no zero byte (the launcher keeps fetched text only up to one), since
// a launcher that cannot load its catalogue ends at start-up.
CataloguePublishResult publishCatalogue(const std::filesystem::path& gameList,
                                        const std::filesystem::path& regionList,
                                        const std::filesystem::path& outDir);

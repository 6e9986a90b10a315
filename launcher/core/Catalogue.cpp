/*
 * Turns the two catalogue files into the launcher's tables. Each file is size-checked, read whole
 * and handed to its parser, which gives a local list. Only when both lists exist is anything moved
 * into the state, so a bad region file also keeps the new game list out.
 */
#include "launcher/core/Catalogue.h"

#include "common/HtmlLog.h"
#include "launcher/core/InstalledGames.h"
#include "platform/FileContents.h"
#include "platform/Path.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The file's bytes, or nothing with the reason in `error`. The size is looked at before
// anything is read, so an oversized file never fills the memory.
std::optional<std::string> readCatalogueFile(const char* path, std::string& error) {
    // The catalogue paths are written with '\', so stat and the read use the resolved form, while
    // error messages keep the path as given.
    const std::string resolved = resolvePath(path);
    struct stat info {};
    if (stat(resolved.c_str(), &info) != 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string tooLarge =
        std::string(path) + " is larger than " + std::to_string(kMaxCatalogueFileBytes) + " bytes";
    // The limit itself is accepted: 4194304 bytes pass, 4194305 are refused.
    if (static_cast<std::size_t>(info.st_size) > kMaxCatalogueFileBytes) {
        error = tooLarge;
        return std::nullopt;
    }
    int readError = 0;
    std::optional<std::string> bytes = readFileContents(resolved, &readError);
    if (!bytes) {
        error = std::string("cannot read ") + path + ": " + std::strerror(readError);
        return std::nullopt;
    }
    // It may have grown since it was looked at.
    if (bytes->size() > kMaxCatalogueFileBytes) {
        error = tooLarge;
        return std::nullopt;
    }
    return bytes;
}

// List is deduced from the parser passed in, so readGameList gives a GameList and readRegionList a
// RegionList.
template <typename List>
std::optional<List> readList(const char* path,
                             std::optional<List> (*read)(std::string, std::string&),
                             std::string& error) {
    std::optional<std::string> bytes = readCatalogueFile(path, error);
    if (!bytes)
        return std::nullopt;
    return read(std::move(*bytes), error);
}

} // namespace

std::optional<CatalogueLoadError> loadCatalogue(LauncherState& state) {
    std::string error;
    LogInfo("解析游戏XML文件。");
    std::optional<GameList> games = readList(kGameListPath, readGameList, error);
    if (!games) {
        LogError("无法读取游戏列表文件：%s", htmlEscape(error).c_str());
        return CatalogueLoadError{CatalogueLoadError::File::GameList, error};
    }
    LogInfo("解析区域XML文件。");
    std::optional<RegionList> regions = readList(kRegionListPath, readRegionList, error);
    if (!regions) {
        LogError("无法读取区域列表文件：%s", htmlEscape(error).c_str());
        return CatalogueLoadError{CatalogueLoadError::File::RegionList, error};
    }

    state.catalogue.newsUrl = std::move(games->newsUrl);
    state.catalogue.gameCount = 0;
    for (int index = 0; index < games->gameCount; ++index) {
        state.catalogue.games[static_cast<std::size_t>(index)] =
            std::move(games->games[static_cast<std::size_t>(index)]);
        // Raised before LoadInstallFolder runs, so the index passed to it is already within the
        // count: 1 when game 0 is looked up.
        state.catalogue.gameCount = index + 1;
        // Emptied first, so that a path from an earlier load does not stay with whatever game now
        // has this index.
        state.installed.installPaths[static_cast<std::size_t>(index)].clear();
        LoadInstallFolder(state, index);
    }

    // Slots past the new count keep their old contents; readers must stop at regionCount.
    state.catalogue.regionCount = regions->regionCount;
    for (int index = 0; index < regions->regionCount; ++index)
        state.catalogue.regions[static_cast<std::size_t>(index)] =
            std::move(regions->regions[static_cast<std::size_t>(index)]);

    LogInfo("XML文件解析完毕。");
    // Here an empty optional means success, the reverse of the helpers above.
    return std::nullopt;
}

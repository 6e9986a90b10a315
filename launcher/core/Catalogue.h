#pragma once

#include "launcher/core/CatalogueFile.h"
#include "launcher/core/LauncherState.h"

#include <cstddef>
#include <optional>
#include <string>

// The two catalogue files, read into the state's tables (see CatalogueFile.h for what is
// read and what is refused).

// A larger catalogue file is refused unread. The real files are a few kilobytes; the bound
// keeps a hostile update server from making the launcher read and parse any size, and is
// the cap for downloading them.
inline constexpr std::size_t kMaxCatalogueFileBytes = 4 * 1024 * 1024;

constexpr const char* kGameListPath = "XML\\GameList.xml";
constexpr const char* kRegionListPath = "XML\\RegionList.xml";

struct CatalogueLoadError {
    enum class File { GameList, RegionList };
    File file;
    // Why: too large, nested too deep, or the parser's error (possibly empty).
    std::string description;
};

// Loads both files from the current folder and fills the news URL, the game table (with
// each game's install folder from the registry) and the region table. Logs its progress.
// On failure the tables are left as they were and the error says which file failed.
std::optional<CatalogueLoadError> loadCatalogue(LauncherState& state);

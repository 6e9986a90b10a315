#pragma once

#include "launcher/core/LauncherState.h"

#include <cstddef>
#include <optional>
#include <string>

// The two catalogue files, read into the state's tables. Text is GBK unless the file
// declares UTF-8 (or starts with a UTF-8 byte-order mark); it is UTF-8 in the tables.

constexpr const char* kGameListPath = "XML\\GameList.xml";
constexpr const char* kRegionListPath = "XML\\RegionList.xml";

// The largest catalogue file a launcher reads or downloads: a catalogue of ten games and
// twenty regions is a few kilobytes, so anything near this is not one.
inline constexpr std::size_t kMaxCatalogueFileBytes = 4 * 1024 * 1024;

struct CatalogueLoadError {
    enum class File { GameList, RegionList };
    File file;
    std::string description; // the parser's, possibly empty
};

// Loads both files from the current folder and fills the news URL, the game table (with
// each game's install folder from the registry) and the region table. Logs its progress.
// On failure the tables are left as they were and the error says which file failed.
std::optional<CatalogueLoadError> loadCatalogue(LauncherState& state);

// The stage set for a Stages text. A text that is not 1 to 5 characters of '0' and '1'
// gives the default stage set (see StageSet.cpp).
StageSet stageSetFromText(const std::string& stages);
bool isValidStagesText(const std::string& stages);

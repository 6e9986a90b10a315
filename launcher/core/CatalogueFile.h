#pragma once

#include "launcher/core/GameInfo.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// One catalogue file's bytes read into its table, without touching the disk or the registry
// (loadCatalogue in Catalogue.h does that). Text is GBK unless the file declares UTF-8 (or
// starts with a UTF-8 byte-order mark); it is UTF-8 in the tables. What the update server
// sends is outside text: entries the launcher could not use safely are skipped or emptied
// with a warning in the log.

// Deeper than this the file is refused before the parser sees it: the catalogue needs five
// levels, and the parser recurses once per level.
inline constexpr std::size_t kMaxCatalogueNesting = 64;

struct GameList {
    std::string newsUrl;
    std::array<GameInfo, kMaxGames> games;
    int gameCount = 0;
};

struct RegionList {
    std::array<RegionInfo, kMaxRegions> regions;
    int regionCount = 0;
};

// Nothing when the bytes are no catalogue (nested too deep, or the parser's error); `error`
// then says why.
std::optional<GameList> readGameList(std::string bytes, std::string& error);
std::optional<RegionList> readRegionList(std::string bytes, std::string& error);

// A game's Code names its settings section, its spare patcher "<Code>.pat", its client
// arguments and its picture: exactly one decimal digit.
bool isValidGameCodeText(const std::string& code);

// Client arguments go into the client's command line as they stand; an odd number of '"'
// would swallow every argument after them into one.
bool hasBalancedQuotes(const std::string& arguments);

// The stage set for a Stages text. A text that is not 1 to 5 characters of '0' and '1'
// gives the default stage set.
StageSet stageSetFromText(const std::string& stages);
bool isValidStagesText(const std::string& stages);

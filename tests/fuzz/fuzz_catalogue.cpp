// Arbitrary catalogue files read as the game list and as the region list: each ends in
// tables or an error, whatever the update server sent.
#include "launcher/core/CatalogueFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto games = readGameList(bytes, error)) {
        if (games->gameCount < 0 || games->gameCount > kMaxGames)
            std::abort();
        for (int i = 0; i < games->gameCount; ++i) {
            const GameInfo& game = games->games[static_cast<std::size_t>(i)];
            if (!isValidGameCodeText(game.Code) || !isSlotGameCode(game.codeValue) ||
                !hasBalancedQuotes(game.Argsline))
                std::abort();
            stageSetFromText(game.Stages);
        }
    }
    if (const auto regions = readRegionList(bytes, error)) {
        if (regions->regionCount < 0 || regions->regionCount > kMaxRegions)
            std::abort();
        for (int i = 0; i < regions->regionCount; ++i) {
            for (const std::string& args : regions->regions[static_cast<std::size_t>(i)].clientArgs)
                if (!hasBalancedQuotes(args))
                    std::abort();
        }
    }
    return 0;
}

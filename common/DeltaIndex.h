#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Deltas: a changed game file can be rebuilt from the player's copy of an older edition and
// a zstd patch that uses that copy as its reference, which is far smaller than the packed
// file when little changed. The patch server names the deltas on offer in an index beside
// the update list, so a patcher never asks for one that does not exist:
//
//   orben-deltas 1
//   <file> <new md5> <old md5> <old size> <delta size>
//
// one line per delta, each ending with a line feed; <delta size> is at least 1; <file> is the game
// file's folders and name joined with '/', as the update list names it; the digests are lower-case
// hex. The delta lies beside the packed file as "<name>.<old md5>.zst". The index does not vouch
// for anything: a rebuilt file is installed only with the digest the update list gives.

inline constexpr char kDeltaIndexName[] = "deltas.txt";
inline constexpr char kDeltaIndexHeader[] = "orben-deltas 1";
inline constexpr char kDeltaSuffix[] = ".zst";
// The index's signed statement has this role, the update list's scope and its edition.
inline constexpr char kRoleDeltaIndex[] = "delta-index";
// One line per changed file: far more than any game's index needs.
inline constexpr std::uint64_t kMaxDeltaIndexBytes = 16 * 1024 * 1024;
// The zstd window that must hold the reference and the new file together: 2^27 bytes, so
// rebuilding never needs more than 128 MiB of memory for it. Larger pairs get no delta, and
// a delta that asks for a larger window is refused.
inline constexpr int kDeltaWindowLogMax = 27;
inline constexpr std::uint64_t kMaxDeltaPairBytes = std::uint64_t{1} << kDeltaWindowLogMax;

struct DeltaOffer {
    std::string file; // folders and name, joined with '/'
    std::string newDigest;
    std::string oldDigest;
    std::uint64_t oldSize = 0;
    std::uint64_t deltaSize = 0;
};

// The index's text for `offers`.
std::string deltaIndexText(const std::vector<DeltaOffer>& offers);
// Reads an index; nothing when the text is not exactly one index of this version (a delta of
// size 0 included: the size caps the delta's download). Does not
// judge the names: whoever uses one checks it like any name from a server.
std::optional<std::vector<DeltaOffer>> parseDeltaIndex(std::string_view text);

// The game file "<path>/<name>" (just the name at the top) as the index names it.
std::string deltaIndexFile(std::string_view path, std::string_view name);
// The other way round: the folders (empty at the top) and the name of an index's file.
struct DeltaIndexPlace {
    std::string_view path;
    std::string_view name;
};
DeltaIndexPlace splitDeltaIndexFile(std::string_view file);
// One delta whatever the case of its digests: its file, where it starts and where it leads.
std::string deltaIdentity(const DeltaOffer& offer);
// The delta's name on the server: "<name>.<old md5>.zst".
std::string deltaFileName(std::string_view name, std::string_view oldDigest);

#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

class AtomicFile;

// Rebuilds a game file from the player's older copy and a delta (common/DeltaIndex.h). The
// new file is written beside `target` and renamed over it only when it is complete and has
// `expectedDigest`, so a damaged or wrong delta leaves the old file as it was. The delta
// comes from a server: it may not make the decoder keep a window beyond the bound named in
// common/DeltaIndex.h, nor the result grow beyond `maxBytes`. False, with the reason in
// `error`, when anything fails; `stop` ends it between two pieces, as a failure.
bool rebuildFromDelta(const std::string& oldFile, const std::string& deltaFile,
                      const std::string& target, const std::string& expectedDigest,
                      std::uint64_t maxBytes, std::string& error, std::stop_token stop = {});

// The same up to the install: the new file is left complete and checked in `out`, which
// the caller commits (or drops). On failure `out` is discarded.
bool rebuildFromDeltaInto(const std::string& oldFile, const std::string& deltaFile, AtomicFile& out,
                          const std::string& expectedDigest, std::uint64_t maxBytes,
                          std::string& error, std::stop_token stop = {});

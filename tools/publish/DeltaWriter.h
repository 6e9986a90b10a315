#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Writes to `deltaFile` a zstd patch that rebuilds `newFile` from `oldFile` (common/
// DeltaIndex.h), but only when the patch is smaller than `limitBytes`: a patch about as
// large as the packed file would cost players a download and a rebuild for nothing. Returns
// the patch's size, or nothing (and writes nothing) when it would not be small enough or the
// two files do not fit the bounded window together. Throws PublishError.
std::optional<std::uint64_t> writeDelta(const std::filesystem::path& oldFile,
                                        const std::filesystem::path& newFile,
                                        std::uint64_t limitBytes,
                                        const std::filesystem::path& deltaFile);

// Any delta a server sends goes through the Patcher's rebuild against a fixed player's file:
// a frame that asks for a larger window than allowed, makes more than the listed size, or
// holds data after its end is refused, and a refused rebuild leaves the player's file as it
// was and nothing beside it. Inputs are zstd frames (seeds made with --patch-from).
#include "patcher/delta/DeltaRebuild.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The seeds' reference: the player's file every delta starts from.
std::string referenceContent() {
    std::string content;
    for (int i = 0; i < 4096; ++i)
        content += "line " + std::to_string(i * 7919 % 10007) + " of the old edition\n";
    return content;
}

void writeWhole(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Small, so that "more than the listed size" is reached by inputs the fuzzer finds.
constexpr std::uint64_t kListedBytes = 256 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzScratchFolder("fuzz_delta_rebuild");
    static const std::string reference = referenceContent();
    const std::string old = folder + "/old.bin";
    const std::string delta = folder + "/delta.zst";
    const std::string target = folder + "/new.bin";
    writeWhole(old, reference.data(), reference.size());
    writeWhole(delta, data, size);
    std::filesystem::remove(target);
    std::string error;
    // No digest can match by chance: every rebuild ends refused, after the caps have had
    // their say over the whole frame.
    const bool rebuilt =
        rebuildFromDelta(old, delta, target, std::string(32, '0'), kListedBytes, error);
    if (rebuilt || error.empty() || std::filesystem::exists(target) || readWhole(old) != reference)
        std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "old.bin" && name != "delta.zst")
            std::abort();
    }
    return 0;
}

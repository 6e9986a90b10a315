// The Patcher's rebuild of files from deltas, on files an operator gives, for comparing with
// `zstd -d --patch-from` on the same files (delta.sh does). Each OLD DELTA NEW triple is
// rebuilt from OLD and DELTA into a copy beside a scratch file, checked against NEW's MD5,
// and the whole set timed; the best of three passes is printed as seconds and MB/s of
// rebuilt output.
//
// Usage: bench_delta_rebuild SCRATCH_DIR OLD DELTA NEW [OLD DELTA NEW]...

#include "common/Md5.h"
#include "patcher/delta/DeltaRebuild.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 5 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: %s SCRATCH_DIR OLD DELTA NEW [OLD DELTA NEW]...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path scratch = argv[1];
    struct Triple {
        std::string old, delta, digest;
        std::uint64_t size = 0;
    };
    std::vector<Triple> triples;
    std::uint64_t total = 0;
    for (int i = 2; i + 2 < argc; i += 3) {
        const std::uint64_t size = std::filesystem::file_size(argv[i + 2]);
        triples.push_back({argv[i], argv[i + 1], md5OfFile(argv[i + 2]), size});
        total += size;
    }
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        // The target starts as a copy of the old file, as the player's game file does.
        for (std::size_t i = 0; i < triples.size(); ++i)
            std::filesystem::copy_file(triples[i].old, scratch / std::to_string(i),
                                       std::filesystem::copy_options::overwrite_existing);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < triples.size(); ++i) {
            const std::string target = (scratch / std::to_string(i)).string();
            std::string error;
            if (!rebuildFromDelta(target, triples[i].delta, target, triples[i].digest,
                                  triples[i].size, error)) {
                std::fprintf(stderr, "rebuild failed: %s\n", error.c_str());
                return 1;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (pass == 0 || seconds < best)
            best = seconds;
    }
    std::printf("%.3f s, %.0f MB/s\n", best, static_cast<double>(total) / best / 1e6);
    return 0;
}

/*
 * Measures the patcher's frequent steps with Google Benchmark: progress reports into a
 * PatchDisplayState, MD5 over memory and over a folder of files, and the parsing of one list
 * entry. Each BENCHMARK line registers a function, and the library chooses how many passes its
 * loop makes. The two folder benchmarks read the same files from gameFiles(), which writes them on
 * first use and removes them at exit, so their figures can be set side by side. The others build
 * their input before the loop starts.
 */
#include "common/Md5.h"
#include "patcher/PatchDisplayState.h"
#include "patcher/check/DigestPrefetcher.h"
#include "patcher/list/ListEntry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// One progress report as the download loop makes it after every read of at most 1023 bytes.
void BM_ProgressReport(benchmark::State& state) {
    PatchDisplayState display;
    unsigned long long received = 0;
    for (auto _ : state) {
        received += 1023;
        char line[200];
        // Multiplying before dividing keeps the integer percentage: 512 MiB of 1 GiB gives 50,
        // while dividing first would give 0. The product needs the 64-bit type, since 100 times 1
        // GiB is 107374182400.
        std::snprintf(line, sizeof line, "正在下载文件%s： %llu / %llu, %llu%%", "Data.bin",
                      received, 1ull << 30, received * 100 / (1ull << 30));
        display.setDownloadLine(line);
        display.setDownloadBar(static_cast<int>(received * 100 / (1ull << 30)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1023);
}
BENCHMARK(BM_ProgressReport);

// The same while a window thread copies the state every millisecond, both under one lock, as
// the window's progress sink does (platform/ui/ProgressSink.h).
void BM_ProgressReportWithReader(benchmark::State& state) {
    PatchDisplayState display;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread window([&] {
        while (!stop) {
            {
                // The inner block ends before the sleep, so the lock is held for the copy alone
                // and the reporting loop is not shut out for the whole millisecond.
                std::lock_guard guard(lock);
                PatchDisplayState newest = display;
                benchmark::DoNotOptimize(newest);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    unsigned long long received = 0;
    for (auto _ : state) {
        received += 1023;
        char line[200];
        std::snprintf(line, sizeof line, "正在下载文件%s： %llu / %llu, %llu%%", "Data.bin",
                      received, 1ull << 30, received * 100 / (1ull << 30));
        // Formatting happens before the lock is taken, so only the change to the shared state is
        // serialised with the window thread.
        std::lock_guard guard(lock);
        display.setDownloadLine(line);
    }
    // The flag has to be set before join(), or the window loop would not end. The join must come
    // before the function returns, because the thread uses these locals by reference.
    stop = true;
    window.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1023);
}
BENCHMARK(BM_ProgressReportWithReader);

// The digest every up-to-date file costs at every run.
void BM_Md5(benchmark::State& state) {
    std::vector<unsigned char> data(1 << 20, 0x5a);
    for (auto _ : state) {
        Md5 md5;
        md5.update(data.data(), data.size());
        benchmark::DoNotOptimize(md5.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Md5);

// 64 files of 1 MiB in a folder that lives as long as the program, in the page cache after
// the first pass: what checking an up-to-date game folder reads.
const std::vector<std::string>& gameFiles() {
    static const std::vector<std::string> files = [] {
        // Static, so that the exit handler, a lambda without captures, can still name it. The
        // process id in the name keeps two simultaneous runs apart.
        static std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                              ("patcher-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // Registered after the folder path was constructed, so at exit the handler runs before
        // that path is destroyed.
        std::atexit([] { std::filesystem::remove_all(folder); });
        std::vector<std::string> paths;
        std::string content(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) {
            // The file number shifts the pattern, so the files differ: at j = 1, file 0 gets 131
            // >> 3 = 16 and file 5 gets 136 >> 3 = 17.
            for (std::size_t j = 0; j < content.size(); ++j)
                content[j] = static_cast<char>((j * 131 + static_cast<std::size_t>(i)) >> 3);
            paths.push_back((folder / ("f" + std::to_string(i))).string());
            // The temporary stream closes at the end of this statement, so the file is flushed
            // before anyone reads it.
            std::ofstream(paths.back(), std::ios::binary) << content;
        }
        return paths;
    }();
    return files;
}

void BM_DigestFolderOneThread(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& path : gameFiles())
            benchmark::DoNotOptimize(md5OfFile(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * (1 << 20));
}
// Wall time also counts the time the calling thread spends waiting, which its CPU time would leave
// out.
BENCHMARK(BM_DigestFolderOneThread)->UseRealTime();

// Queues the whole folder before asking for the first digest, then collects in the same order. The
// prefetcher is built anew in each pass, so its start and teardown are part of the figure.
void BM_DigestFolderPrefetched(benchmark::State& state) {
    for (auto _ : state) {
        DigestPrefetcher prefetcher;
        for (const std::string& path : gameFiles())
            prefetcher.enqueue(path);
        for (const std::string& path : gameFiles())
            benchmark::DoNotOptimize(prefetcher.digestOf(path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * (1 << 20));
}
BENCHMARK(BM_DigestFolderPrefetched)->UseRealTime();

void BM_ParseListBlock(benchmark::State& state) {
    const std::vector<std::string> lines{"name:Example_File_0001.bin", "path:data/maps/v5",
                                         "size:524288", "md5:0123456789abcdef0123456789abcdef"};
    for (auto _ : state)
        benchmark::DoNotOptimize(parseListBlock(lines));
}
BENCHMARK(BM_ParseListBlock);

} // namespace

/*
 * Compares the throughput of the project's Md5 class with that of OpenSSL's MD5: both digest the
 * same 1 MiB buffer in a single update per iteration and report the bytes processed.
 */
#include "common/Md5.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

const std::vector<unsigned char>& buffer() {
    // Filled once, on the first call, which both benchmarks make before their timed loop; the
    // fixed seed gives the same bytes in every run.
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kBufferSize);
        std::mt19937 generator(1);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(generator());
        return bytes;
    }();
    return data;
}

void BM_OurMd5(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state) {
        Md5 md5;
        md5.update(data.data(), data.size());
        auto digest = md5.finish();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_OpenSslMd5(benchmark::State& state) {
    const auto& data = buffer();
    // Allocated once, outside the loop, so that its cost is not timed; EVP_DigestInit_ex readies
    // it for a new message in each iteration.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

BENCHMARK(BM_OurMd5)->MinTime(2.0);
BENCHMARK(BM_OpenSslMd5)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();

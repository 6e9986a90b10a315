// How fast a full update could go on two cores once the network is free: one core inflates
// the packed files, the other takes their MD5, so the update can not beat the slower of the
// two. Times zlib's inflate and OpenSSL's MD5 over the kind of content run.sh publishes
// (base64 text in 76-column lines, deflated at level 9 as `zip -9` does), and, when built
// with them, libdeflate's and ISA-L's inflate, to tell whether another inflate library
// would move that floor.
//
// Usage: inflate_floor [TOTAL_BYTES]
//   TOTAL_BYTES: the unpacked size of the update to give the floor for (default: run.sh's
//   full update, 42 files of 8 MiB of base64 text).
// Build: g++ -O2 -std=c++20 InflateFloor.cpp -lz -lcrypto
//        [-DWITH_LIBDEFLATE -ldeflate] [-DWITH_ISAL -lisal]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>
#ifdef WITH_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// 6 MiB of random bytes as `base64 -w 76` prints them: one of run.sh's 8 MiB files.
Bytes sampleText() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937_64 random(42);
    Bytes text;
    const std::size_t raw = 6u << 20;
    text.reserve(raw / 3 * 4 + raw / 57 + 1);
    std::size_t column = 0;
    for (std::size_t i = 0; i < raw; i += 3) {
        const std::uint64_t bits = random();
        for (int k = 0; k < 4; ++k) {
            text.push_back(static_cast<unsigned char>(alphabet[(bits >> (6 * k)) & 63]));
        }
        column += 4;
        if (column == 76) {
            text.push_back('\n');
            column = 0;
        }
    }
    if (column) {
        text.push_back('\n');
    }
    return text;
}

// Raw deflate, as a ZIP entry holds it.
Bytes deflateRaw(const Bytes& in) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, in.size()));
    s.next_in = const_cast<unsigned char*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The best of five, in seconds: the floor is what the machine can do, not its noise.
double bestOf5(const std::function<bool()>& work) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!work()) {
            std::fprintf(stderr, "inflate_floor: a run failed\n");
            std::exit(1);
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

bool zlibInflate(const Bytes& packed, Bytes& out) {
    // Streamed through a 256 KiB window as a downloader writing to disk would do.
    z_stream s{};
    inflateInit2(&s, -15);
    s.next_in = const_cast<unsigned char*>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    std::size_t written = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t room = std::min<std::size_t>(256 * 1024, out.size() - written);
        s.next_out = out.data() + written;
        s.avail_out = static_cast<uInt>(room);
        status = inflate(&s, Z_NO_FLUSH);
        written += room - s.avail_out;
        if (room == 0) {
            break;
        }
    }
    inflateEnd(&s);
    return status == Z_STREAM_END && written == out.size();
}

} // namespace

int main(int argc, char** argv) {
    const double total = argc > 1 ? std::strtod(argv[1], nullptr) : 42.0 * 8498985;
    const Bytes text = sampleText();
    const Bytes packed = deflateRaw(text);
    Bytes out(text.size());
    const double mib = static_cast<double>(text.size()) / (1 << 20);
    std::printf("   sample: %.1f MiB of base64 text, deflated to %.1f MiB\n", mib,
                static_cast<double>(packed.size()) / (1 << 20));

    const double md5Seconds = bestOf5([&] {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        return EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) == 1;
    });
    struct Result {
        const char* name;
        double seconds;
    };
    std::vector<Result> inflaters;
    // Each inflater starts from a cleared buffer and must give the text back.
    auto measure = [&](const char* name, const std::function<bool()>& work) {
        std::fill(out.begin(), out.end(), 0);
        const double seconds = bestOf5(work);
        if (out != text) {
            std::fprintf(stderr, "inflate_floor: %s gave the wrong bytes\n", name);
            std::exit(1);
        }
        inflaters.push_back({name, seconds});
    };
    measure("zlib", [&] { return zlibInflate(packed, out); });
#ifdef WITH_LIBDEFLATE
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    measure("libdeflate", [&] {
        std::size_t actual = 0;
        return libdeflate_deflate_decompress(decompressor, packed.data(), packed.size(), out.data(),
                                             out.size(), &actual) == LIBDEFLATE_SUCCESS &&
               actual == out.size();
    });
    libdeflate_free_decompressor(decompressor);
#endif
#ifdef WITH_ISAL
    measure("isa-l", [&] {
        inflate_state state;
        isal_inflate_init(&state);
        state.next_in = const_cast<unsigned char*>(packed.data());
        state.avail_in = static_cast<std::uint32_t>(packed.size());
        state.next_out = out.data();
        state.avail_out = static_cast<std::uint32_t>(out.size());
        return isal_inflate(&state) == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH &&
               state.total_out == out.size();
    });
#endif

    const double totalMib = total / (1 << 20);
    const double md5Rate = mib / md5Seconds;
    std::printf("   md5 (OpenSSL): %.0f MiB/s\n", md5Rate);
    for (const Result& r : inflaters) {
        const double rate = mib / r.seconds;
        std::printf("   %s inflate: %.0f MiB/s; %.0f MiB update: two-core floor %.2f s "
                    "(one core: %.2f s)\n",
                    r.name, rate, totalMib, std::max(totalMib / rate, totalMib / md5Rate),
                    totalMib / rate + totalMib / md5Rate);
    }
    return 0;
}

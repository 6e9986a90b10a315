/*
 * Times ZipReader on a one-entry archive of 64 MiB of text against bare zlib inflating the same
 * deflate stream. A fixture built once holds the stream in memory and as an archive on disk, so
 * all the benchmarks work on identical data. The plain variants add one cost at a time: inflate
 * alone, then the CRC-32, then reading the file in pieces; what ZipReader takes beyond the last is
 * its own overhead. Each iteration also checks the size it got, so a broken run is not reported as
 * a fast one.
 */
#include "common/ZipReader.h"

#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kContentSize = 64u << 20;

// Text that compresses about four to one: words, numbers and line ends in random order.
std::string makeContent() {
    static const char* const kWords[] = {"patch", "region",  "galaxy", "billing", "launcher",
                                         "zip",   "digest",  "orben",  "update",  "client",
                                         "file",  "version", "server", "\n"};
    // The fixed seed makes the text, and so the compressed stream, the same in every run.
    std::mt19937 generator(7);
    std::string text;
    // One round adds at most 15 characters (an eight-letter word, a blank, six digits), so the
    // spare 32 cover the overshoot past the target without a reallocation.
    text.reserve(kContentSize + 32);
    while (text.size() < kContentSize) {
        text += kWords[generator() % (sizeof kWords / sizeof kWords[0])];
        text += ' ';
        if (generator() % 3 == 0)
            text += std::to_string(generator() % 1000000);
    }
    // Cuts the overshoot: the benchmarks compare their totals with kContentSize exactly.
    text.resize(kContentSize);
    return text;
}

std::string rawDeflate(const std::string& content) {
    z_stream stream{};
    // Negative window bits make zlib write a raw deflate stream without its own header and
    // checksum, which is the form a zip entry holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the largest size the output can reach, so a single deflate call with
    // Z_FINISH must end the stream; any other result is an error.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Low byte first, as zip fields are stored: 0x4b50 becomes the bytes 50 4b.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// A one-entry archive around an already deflated stream.
std::string makeArchive(const std::string& deflated, std::uint32_t crc, std::uint32_t size) {
    const std::string name = "content.txt";
    // The packed DOS format: years since 1980 from bit 25, the month from bit 21, the day from bit
    // 16; the low half, the time of day, stays 0.
    const std::uint32_t dosDateTime = (45u << 25) | (1u << 21) | (1u << 16);
    std::string zip;
    // The local file header: 30 fixed bytes, then the name, then the data. BM_PlainInflateFromFile
    // computes the start of the data from this layout, so an extra field added here would have to
    // be counted there too.
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, 0);
    // Method 8 is deflate; the central directory entry below has to name the same one.
    put16(zip, 8);
    put32(zip, dosDateTime);
    put32(zip, crc);
    put32(zip, static_cast<std::uint32_t>(deflated.size()));
    put32(zip, size);
    put16(zip, static_cast<unsigned>(name.size()));
    put16(zip, 0);
    zip += name;
    zip += deflated;
    const std::size_t central = zip.size();
    // The central directory entry repeats the CRC and both sizes. Its last field, the offset of
    // the local header, is 0 because the archive begins with that header.
    put32(zip, 0x02014b50);
    put16(zip, 20);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 8);
    put32(zip, dosDateTime);
    put32(zip, crc);
    put32(zip, static_cast<std::uint32_t>(deflated.size()));
    put32(zip, size);
    put16(zip, static_cast<unsigned>(name.size()));
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    zip += name;
    const std::size_t centralSize = zip.size() - central;
    // The end record, by which a reader finds the directory: one entry, then the directory's size
    // and offset. centralSize is taken before this record is appended, so it covers the entry
    // alone.
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, static_cast<std::uint32_t>(centralSize));
    put32(zip, static_cast<std::uint32_t>(central));
    put16(zip, 0);
    return zip;
}

struct Fixture {
    TempDir dir;
    std::string deflated;
    std::string archivePath;
    std::uint32_t crc = 0;

    Fixture() {
        const std::string content = makeContent();
        // The CRC is taken over the uncompressed text, as the zip format requires; the inflating
        // benchmarks compare theirs with it.
        crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
        deflated = rawDeflate(content);
        archivePath = (dir / "content.zip").string();
        // The stream is a temporary, closed at the end of this statement, so the archive is
        // written out before anything opens it.
        std::ofstream(archivePath, std::ios::binary)
            << makeArchive(deflated, crc, static_cast<std::uint32_t>(content.size()));
    }
};

Fixture& fixture() {
    // Built on the first call. Each benchmark calls this before its timed loop, which keeps making
    // and compressing the text out of the figures.
    static Fixture f;
    return f;
}

void BM_ZipReader(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ZipReader reader(f.archivePath);
        reader.OpenCurrentEntry();
        std::size_t total = 0, got;
        // A read that does not fill the buffer ends the loop, and its bytes are added afterwards.
        // With 65536 bytes the content takes 1024 full reads, then a last one that returns 0.
        while ((got = reader.ReadCurrentEntry(buffer.data(), buffer.size())) == buffer.size())
            total += got;
        total += got;
        reader.Close();
        if (total != kContentSize)
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContentSize);
}

// The same stream inflated from memory with nothing around it, into the same buffer size.
void inflateAll(benchmark::State& state, bool withCrc) {
    Fixture& f = fixture();
    std::vector<unsigned char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(f.deflated.data());
        stream.avail_in = static_cast<uInt>(f.deflated.size());
        uLong crc = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            // Every pass overwrites the same buffer, so the output is never held as a whole; only
            // total_out and the running CRC carry over.
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = inflate(&stream, Z_SYNC_FLUSH);
            if (withCrc)
                crc =
                    crc32(crc, buffer.data(), static_cast<uInt>(buffer.size() - stream.avail_out));
        }
        if (result != Z_STREAM_END || stream.total_out != kContentSize || (withCrc && crc != f.crc))
            state.SkipWithError("inflate failed");
        inflateEnd(&stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContentSize);
}

// Plain inflate with the CRC-32, reading the archive file in the reader's 16384-byte pieces:
// the same I/O the reader must do, without the reader around it.
void BM_PlainInflateFromFile(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<unsigned char> buffer(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> input(16384);
    // Past the local header's 30 fixed bytes and the 11 of the name: the data starts at offset 41.
    const off_t dataStart = static_cast<off_t>(30 + std::strlen("content.txt"));
    for (auto _ : state) {
        const int fd = open(f.archivePath.c_str(), O_RDONLY);
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        off_t position = dataStart;
        std::size_t compressedLeft = f.deflated.size();
        uLong crc = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            // Fills the whole output buffer before the CRC is taken, refilling the input as it
            // runs out. Input left over when the buffer is full stays in the stream for the next
            // pass.
            while (stream.avail_out > 0 && result == Z_OK) {
                if (stream.avail_in == 0 && compressedLeft > 0) {
                    // The last piece is cut to what remains of the stream, so the central
                    // directory behind it is not read as compressed data.
                    const std::size_t size = std::min(input.size(), compressedLeft);
                    if (pread(fd, input.data(), size, position) != static_cast<ssize_t>(size))
                        state.SkipWithError("read failed");
                    position += static_cast<off_t>(size);
                    compressedLeft -= size;
                    stream.next_in = input.data();
                    stream.avail_in = static_cast<uInt>(size);
                }
                result = inflate(&stream, Z_SYNC_FLUSH);
            }
            crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size() - stream.avail_out));
        }
        if (result != Z_STREAM_END || stream.total_out != kContentSize || crc != f.crc)
            state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        close(fd);
    }
    // Counts uncompressed bytes, as the other benchmarks here do, so that their rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContentSize);
}

void BM_PlainInflate(benchmark::State& state) {
    inflateAll(state, false);
}
void BM_PlainInflateWithCrc(benchmark::State& state) {
    inflateAll(state, true);
}

// The argument is the output buffer's size: 1024 takes 65536 full buffers per iteration and 65536
// takes 1024, so the gap between the two shows the cost per call.
BENCHMARK(BM_ZipReader)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainInflate)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PlainInflateFromFile)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_PlainInflateWithCrc)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

} // namespace

BENCHMARK_MAIN();

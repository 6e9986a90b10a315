#pragma once

#include <cstdint>
#include <string>

class FileHandle;

// One file to fetch from the patch server.
struct DownloadRequest {
    std::string name;       // file name on the server and in the target folder
    std::string path;       // folder below "/gm50/" and below the game folder; may be empty
    std::string serverName; // name and path in the request when they differ from the ones
    std::string serverPath; // on disk (a GBK list's own bytes); empty: name and path
    bool packed = false;    // the server holds name + ".bz2", a ZIP archive
    std::string digest;     // expected MD5 of the received (unpacked) file; either case
    std::int32_t size = 0;  // expected (unpacked) size; 0 = unknown
    bool toMemory = false;  // keep the body as text instead of writing a file
    // The list's digest, which the run asked for as it started (patcher/fetch/EarlyRequests.h).
    bool listDigest = false;
    std::string* memoryTarget = nullptr; // receives the text in memory mode (appended)
    // Packed: receives the unpacked file, checked and still open, to be installed from.
    FileHandle* receivedFile = nullptr;
    std::uint64_t maxBytes = 0;         // a longer body is refused; 0 = no limit
    std::uint64_t maxUnpackedBytes = 0; // packed: a larger unpacked file is refused
};

// Packed files at least this large (unpacked) are downloaded so that a run that breaks off
// leaves its part for the next run to continue; smaller ones are cheaper to fetch again.
inline constexpr std::int32_t kResumableBytes = 8 * 1024 * 1024;

// A game file is below 2 GiB: the list's size field is a 32-bit signed number.
inline constexpr std::uint64_t kMaxGameFileBytes = 0x7FFFFFFF;
// The most a ZIP archive of one file adds to it: a local and a central header, each with a
// name and extra field of up to 65535 bytes, the central header's comment, the end record
// with its comment, the ZIP64 records and a data descriptor.
inline constexpr std::uint64_t kZipHeaderAllowance = 6 * 65536 + 256;

// What a packed file listed with `size` may unpack to: the listed size when the list gives
// one, since the file must be exactly that, else the largest game file.
inline std::uint64_t maxUnpackedBytes(std::int32_t size) {
    return size > 0 ? static_cast<std::uint64_t>(size) : kMaxGameFileBytes;
}
// How long the packed file listed with `size` may be: the unpacked size, what deflate can
// add to data that does not compress (stored or fixed-code blocks add at most an eighth),
// and the headers.
inline std::uint64_t maxPackedBytes(std::int32_t size) {
    const std::uint64_t unpacked = maxUnpackedBytes(size);
    return unpacked + unpacked / 8 + kZipHeaderAllowance;
}

#pragma once

#include <cstdint>
#include <string>

// One file to fetch from the patch server.
struct DownloadRequest {
    std::string name;       // file name on the server and in the target folder
    std::string path;       // folder below "/gm50/" and below the game folder; may be empty
    std::string serverName; // name and path in the request when they differ from the ones
    std::string serverPath; // on disk (a GBK list's own bytes); empty: name and path
    bool packed = false;    // the server holds name + ".bz2", a ZIP archive
    std::string digest;     // expected MD5 of the received (unpacked) file; either case
    std::int32_t size = 0;  // expected size for the display only; 0 = unknown
    bool toMemory = false;  // keep the body as text instead of writing a file
    std::string* memoryTarget = nullptr; // receives the text in memory mode (appended)
    std::uint64_t maxBytes = 0;          // a longer body is refused; 0 = no limit
};

// Packed files at least this large (unpacked) are downloaded so that a run that breaks off
// leaves its part for the next run to continue; smaller ones are cheaper to fetch again.
inline constexpr std::int32_t kResumableBytes = 8 * 1024 * 1024;

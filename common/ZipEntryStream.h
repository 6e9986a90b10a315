#pragma once

#include "common/ZipMemoryList.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where an entry's data lies and what it must turn into.
struct ZipEntryData {
    std::uint64_t position = 0; // file position of the first compressed byte
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t expectedCrc = 0;
    std::uint16_t method = 0; // 0 stored, 8 raw deflate
};

// The data of the open entry: reads its compressed bytes from the archive file in pieces of
// 16384 bytes and delivers them copied or inflated, keeping the CRC-32 of what it delivered.
// Failures throw CZipException naming the archive.
class ZipEntryStream {
public:
    ZipEntryStream(int fd, const std::string& archivePath, const ZipEntryData& data,
                   ZipMemoryList& memory);
    ~ZipEntryStream();
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Up to `length` bytes, never more than the entry has left.
    std::size_t read(unsigned char* buffer, std::size_t length);

    // The delivered data cannot be the entry: all of it was delivered and the CRC-32 differs,
    // or the data came to its end before the entry's size was reached.
    bool damaged() const;

private:
    [[noreturn]] void raise(int result) const;
    void refillInput();
    std::size_t readStored(unsigned char* buffer, std::size_t space);
    std::size_t readDeflated(unsigned char* buffer, std::size_t space);
    std::size_t inflateInto(unsigned char* buffer, std::size_t length);

    static constexpr std::size_t kInputBufferSize = 16384;

    int m_fd;
    const std::string& m_archivePath;
    ZipEntryData m_data;
    unsigned char m_input[kInputBufferSize];
    z_stream m_stream{};
    bool m_inflateStarted = false;
    std::uint32_t m_crc = 0;
    std::uint64_t m_compressedLeft;
    std::uint64_t m_uncompressedLeft; // still to deliver to the caller
    std::uint64_t m_nextPosition;
    bool m_endedEarly = false;

    // Small reads are served from inflated data kept here: inflating a few hundred bytes at a
    // time is far slower than inflating large pieces and copying them out.
    std::unique_ptr<unsigned char[]> m_output;
    std::size_t m_outputStart = 0;
    std::size_t m_outputEnd = 0;
    std::uint64_t m_notInflated; // not yet produced by the decompressor
    bool m_streamEnded = false;
};

#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// Writes a ZIP archive whose entries are compressed with raw deflate: for each entry a local
// header, the data and (patched in afterwards) its CRC-32 and sizes; at the end the central
// directory and its end record. No ZIP64: an entry or archive of 4 GiB or more is refused.
class ZipWriter {
public:
    // `archive` must be open for binary writing, seekable, and positioned at its start.
    explicit ZipWriter(std::FILE* archive);

    // Compresses everything `content` delivers from its current position to its end.
    // `unixMode` is kept as the entry's Unix permissions.
    void addEntry(const std::string& name, std::FILE* content, std::time_t modified,
                  std::uint32_t unixMode = 0644);
    void finish();

private:
    struct CentralRecord {
        std::string name;
        std::uint32_t dosDateTime;
        std::uint32_t crc;
        std::uint32_t compressedSize;
        std::uint32_t uncompressedSize;
        std::uint32_t unixMode;
        std::uint32_t localHeaderOffset;
    };

    std::uint32_t position() const;
    void writeBytes(const void* data, std::size_t size);
    void writeLocalHeader(const CentralRecord& record);
    void writeCentralRecord(const CentralRecord& record);

    std::FILE* m_archive;
    std::vector<CentralRecord> m_records;
    bool m_finished = false;
};

// DOS date (high 16 bits) and time (low 16 bits) of a local time; before 1980 gives
// 1980-01-01 00:00, the earliest a ZIP date can say.
std::uint32_t toDosDateTime(std::time_t time);

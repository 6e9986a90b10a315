#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// Every failure of the reader, with a cause from the table below and the archive's full
// path (empty when the file was not open).
class CZipException : public CException {
public:
    enum Cause {
        generic = 1,
        streamEnd = 2,     // decompressor: end of stream
        needDict = 3,      // decompressor: dictionary needed
        errNo = 4,         // decompressor: system error
        streamError = 5,   // decompressor: stream error
        dataError = 6,     // decompressor: data error
        memError = 7,      // decompressor: out of memory
        bufError = 8,      // decompressor: no progress possible
        versionError = 9,  // decompressor: version mismatch
        badFuncParam = 10, // reader used wrongly
        badZipFile = 11,   // not a valid archive
        badCrc = 12,       // CRC-32 of the delivered data differs
    };

    CZipException(int cause, std::string archivePath);
    int cause() const { return m_cause; }
    const std::string& archivePath() const { return m_archivePath; }

    // The cause for an internal result (zlib's result codes, -102, -103, -105).
    static int causeForResult(int result);

private:
    int m_cause;
    std::string m_archivePath;
};

// The fixed fields of a central directory entry.
struct ZipEntryInfo {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0;
    std::time_t modificationTime = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t fileNameLength = 0;
    std::uint16_t extraFieldLength = 0;
    std::uint16_t commentLength = 0;
    std::uint16_t diskNumberStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localHeaderOffset = 0;
};

// Reads the first entry of a ZIP archive (stored or raw deflate). Calling order: construct,
// GoToFirstEntry, OpenCurrentEntry, ReadCurrentEntry until it delivers less than asked,
// Close (which checks the CRC-32: callers must not skip it), destroy.
class ZipReader {
public:
    // Throws CFileException when the file cannot be opened, CZipException otherwise.
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    void GoToFirstEntry();
    void OpenCurrentEntry();
    std::size_t ReadCurrentEntry(void* buffer, std::size_t length);
    void CloseCurrentEntry();
    void Close();

    const ZipEntryInfo& CurrentEntryInfo() const;
    // Bytes in front of the archive inside the file (a self-extracting stub); 0 normally.
    std::uint32_t BytesBeforeArchive() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

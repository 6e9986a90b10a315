/*
 * Builds a ZIP archive on a seekable stdio stream, holding just one chunk of input and output in
 * memory at a time. addEntry writes a local header with zero CRC and sizes, streams the compressed
 * data after it, then goes back to patch the header and keeps a record of the entry. finish turns
 * the kept records into the central directory, so it must be called once after the last entry;
 * addEntry throws from then on. The stream is not closed here.
 */
#include "tools/publish/ZipWriter.h"

#include "tools/publish/PublishError.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint16_t kVersionNeeded = 20;            // deflate
// The 3 in the high byte names Unix as the host, which tells unpackers to look for the file mode
// in the high half of the external attributes.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20; // Unix, 2.0
constexpr std::uint16_t kMethodDeflate = 8;
// Signature 4, version 2, flags 2, method 2, date and time 4: 14 bytes lie before the CRC. The two
// sizes follow it directly, so one 12-byte write patches all three.
constexpr std::size_t kCrcOffsetInLocalHeader = 14;
constexpr std::size_t kChunkSize = 65536;
// The value 0xFFFFFFFF itself is refused too, because ZIP readers take it as a sign of ZIP64.
constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();

// Collects header fields byte by byte, so the result does not depend on the byte order of the
// host. u32(0x04034B50) appends 50 4B 03 04.
class LittleEndian {
public:
    LittleEndian& u16(std::uint16_t value) {
        m_bytes.push_back(static_cast<char>(value & 0xFF));
        m_bytes.push_back(static_cast<char>(value >> 8));
        return *this;
    }
    LittleEndian& u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value & 0xFFFF));
        return u16(static_cast<std::uint16_t>(value >> 16));
    }
    LittleEndian& text(const std::string& value) {
        m_bytes += value;
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Checks the length before the cast to the 16-bit header field, which would otherwise cut it
// silently.
std::uint16_t length16(const std::string& name) {
    if (name.empty() || name.size() > std::numeric_limits<std::uint16_t>::max())
        throw PublishError("an archive entry name must have 1 to 65535 bytes: \"" + name + "\"");
    return static_cast<std::uint16_t>(name.size());
}

} // namespace

std::uint32_t toDosDateTime(std::time_t time) {
    std::tm local{};
    if (!::localtime_r(&time, &local) || local.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1980-01-01 00:00
    // The year has 7 bits counted from 1980, so 2107 is the last; later times become 2107-12-31
    // 00:00.
    if (local.tm_year > 80 + 127)
        local = std::tm{0, 0, 0, 31, 11, 80 + 127, 0, 0, 0, 0, nullptr};
    // For 2024-05-17 13:45:31 the date is 44 << 9 | 5 << 5 | 17 = 22705 and the time 13 << 11 | 45
    // << 5 | 15 = 28079. Seconds are stored halved, so odd ones are rounded down.
    const auto date = static_cast<std::uint32_t>(((local.tm_year - 80) << 9) |
                                                 ((local.tm_mon + 1) << 5) | local.tm_mday);
    const auto clock = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                  (local.tm_sec / 2));
    return date << 16 | clock;
}

ZipWriter::ZipWriter(std::FILE* archive) : m_archive(archive) {}

std::uint32_t ZipWriter::position() const {
    const long offset = std::ftell(m_archive);
    // Checked before the cast to 32 bits, since each offset in the archive is stored in that
    // width.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= kLimit)
        throw PublishError("the archive would reach 4 GiB, which this format cannot describe");
    return static_cast<std::uint32_t>(offset);
}

void ZipWriter::writeBytes(const void* data, std::size_t size) {
    if (std::fwrite(data, 1, size, m_archive) != size)
        throw PublishError(std::string("cannot write the archive: ") + std::strerror(errno));
}

void ZipWriter::writeLocalHeader(const CentralRecord& record) {
    LittleEndian header;
    header.u32(kLocalHeaderSignature)
        .u16(kVersionNeeded)
        .u16(0)
        .u16(kMethodDeflate)
        .u32(record.dosDateTime)
        .u32(record.crc)
        .u32(record.compressedSize)
        .u32(record.uncompressedSize)
        .u16(length16(record.name))
        .u16(0)
        .text(record.name);
    writeBytes(header.bytes().data(), header.bytes().size());
}

// Repeats the local header's values and adds where that header starts. The mode goes into the high
// half of the external attributes: 0644 becomes 0x01A40000.
void ZipWriter::writeCentralRecord(const CentralRecord& record) {
    LittleEndian header;
    header.u32(kCentralHeaderSignature)
        .u16(kVersionMadeBy)
        .u16(kVersionNeeded)
        .u16(0)
        .u16(kMethodDeflate)
        .u32(record.dosDateTime)
        .u32(record.crc)
        .u32(record.compressedSize)
        .u32(record.uncompressedSize)
        .u16(length16(record.name))
        .u16(0) // extra field
        .u16(0) // comment
        .u16(0) // disk number
        .u16(0) // internal attributes
        .u32(record.unixMode << 16)
        .u32(record.localHeaderOffset)
        .text(record.name);
    writeBytes(header.bytes().data(), header.bytes().size());
}

void ZipWriter::addEntry(const std::string& name, std::FILE* content, std::time_t modified,
                         std::uint32_t unixMode) {
    if (m_finished)
        throw PublishError("the archive is already finished");
    // position() is taken before the header is written, so it is the offset of this entry's local
    // header.
    CentralRecord record{name, toDosDateTime(modified), 0, 0, 0, unixMode & 0xFFFF, position()};
    writeLocalHeader(record); // CRC and sizes are filled in once the data is written

    z_stream stream{};
    // Negative window bits select raw deflate without zlib's own header and checksum, as ZIP
    // expects.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw PublishError("cannot start the compressor");
    // Frees the compressor on every way out, including the throws in the loop.
    struct StreamEnd {
        z_stream* stream;
        ~StreamEnd() { deflateEnd(stream); }
    } streamEnd{&stream};

    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<unsigned char> input(kChunkSize);
    std::vector<unsigned char> output(kChunkSize);
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t got = std::fread(input.data(), 1, input.size(), content);
        // A short read can mean an error or the end, so the error is ruled out first.
        if (std::ferror(content))
            throw PublishError("cannot read the content of \"" + name + "\"");
        // Content of exactly 65536 bytes fills the first read without reaching the end; the second
        // read then delivers 0 bytes and finishes the stream. Empty content finishes in the first
        // round.
        flush = std::feof(content) ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, input.data(), static_cast<uInt>(got));
        uncompressed += got;
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(got);
        // A full output buffer may mean that more is waiting. Room left over means this input is
        // used up and its buffer can be filled again.
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            deflate(&stream, flush);
            const std::size_t produced = output.size() - stream.avail_out;
            writeBytes(output.data(), produced);
            compressed += produced;
        } while (stream.avail_out == 0);
        // Tested after each chunk, so an oversized entry stops early and the casts to 32 bits
        // below lose nothing.
        if (uncompressed >= kLimit || compressed >= kLimit)
            throw PublishError("\"" + name + "\" is 4 GiB or more, which this format cannot hold");
    } while (flush != Z_FINISH);

    record.crc = static_cast<std::uint32_t>(crc);
    record.compressedSize = static_cast<std::uint32_t>(compressed);
    record.uncompressedSize = static_cast<std::uint32_t>(uncompressed);

    const std::uint32_t end = position();
    LittleEndian sizes;
    sizes.u32(record.crc).u32(record.compressedSize).u32(record.uncompressedSize);
    if (std::fseek(m_archive, static_cast<long>(record.localHeaderOffset + kCrcOffsetInLocalHeader),
                   SEEK_SET) != 0)
        throw PublishError("the archive file cannot be rewound");
    writeBytes(sizes.bytes().data(), sizes.bytes().size());
    // Back to the end of the data; otherwise the next header would overwrite this entry.
    if (std::fseek(m_archive, static_cast<long>(end), SEEK_SET) != 0)
        throw PublishError("the archive file cannot be rewound");
    // Kept only after the patch succeeded, so finish does not list an entry that failed.
    m_records.push_back(record);
}

void ZipWriter::finish() {
    if (m_finished)
        return;
    if (m_records.size() > std::numeric_limits<std::uint16_t>::max())
        throw PublishError("too many archive entries");
    const std::uint32_t directoryOffset = position();
    for (const CentralRecord& record : m_records)
        writeCentralRecord(record);
    // Measured from the positions rather than added up: one record with a 5-byte name takes 46 + 5
    // = 51 bytes.
    const std::uint32_t directorySize = position() - directoryOffset;
    const auto count = static_cast<std::uint16_t>(m_records.size());
    LittleEndian end;
    // The zeros after the signature are disk numbers. The count appears twice, for this disk and
    // for the whole archive, and the last zero is the comment length.
    end.u32(kEndRecordSignature)
        .u16(0)
        .u16(0)
        .u16(count)
        .u16(count)
        .u32(directorySize)
        .u32(directoryOffset)
        .u16(0);
    writeBytes(end.bytes().data(), end.bytes().size());
    m_finished = true;
}

/*
 * Delivers the data of one archive entry, either copied as stored or inflated with zlib. A read is
 * first cut to what the entry still owes, then served by the stored or the deflated path; both
 * draw compressed bytes through refillInput, which keeps its place in the z_stream's input fields.
 * The CRC-32 and the early-end flag are gathered on the way, and damaged() weighs them once
 * reading has finished.
 */
#include "common/ZipEntryStream.h"

#include "common/ZipReader.h"
#include "common/ZipSupport.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <unistd.h>

using namespace zip_support;

namespace {

constexpr std::uint16_t kMethodStored = 0;
constexpr std::size_t kOutputBufferSize = 65536;
// Reads at least this large are inflated straight into the caller's buffer.
constexpr std::size_t kDirectInflateSize = 16384;

} // namespace

ZipEntryStream::ZipEntryStream(int fd, const std::string& archivePath, const ZipEntryData& data,
                               ZipMemoryList& memory)
    : m_fd(fd), m_archivePath(archivePath), m_data(data), m_compressedLeft(data.compressedSize),
      m_uncompressedLeft(data.uncompressedSize), m_nextPosition(data.position),
      m_notInflated(data.uncompressedSize) {
    // Stored entries never start zlib, yet they use next_in and avail_in of the zeroed m_stream as
    // their cursor into m_input.
    if (data.method != kMethodStored) {
        m_stream.zalloc = ZipMemoryList::allocate;
        m_stream.zfree = ZipMemoryList::release;
        m_stream.opaque = &memory;
        // Negative window bits select raw deflate, which has no zlib header or checksum, so the
        // CRC has to be kept by this class.
        const int result = inflateInit2(&m_stream, -MAX_WBITS);
        if (result != Z_OK)
            raise(result);
        m_inflateStarted = true;
    }
}

ZipEntryStream::~ZipEntryStream() {
    if (m_inflateStarted)
        inflateEnd(&m_stream);
}

void ZipEntryStream::raise(int result) const {
    throw CZipException(CZipException::causeForResult(result), m_archivePath);
}

bool ZipEntryStream::damaged() const {
    // The CRC also covers inflated bytes still waiting in m_output, so it is comparable only when
    // nothing is left to deliver. An entry the caller merely stopped reading does not count as
    // damaged.
    return (m_uncompressedLeft == 0 && m_crc != m_data.expectedCrc) || m_endedEarly;
}

std::size_t ZipEntryStream::read(unsigned char* buffer, std::size_t length) {
    const std::size_t space =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, m_uncompressedLeft));
    return m_data.method == kMethodStored ? readStored(buffer, space) : readDeflated(buffer, space);
}

void ZipEntryStream::refillInput() {
    // Unread input must be used up first, as the buffer is refilled from its start. For 40000
    // compressed bytes the pieces are 16384, 16384 and 7232.
    if (m_stream.avail_in > 0 || m_compressedLeft == 0)
        return;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kInputBufferSize, m_compressedLeft));
    if (!readAt(m_fd, m_nextPosition, m_input, size))
        raise(Z_ERRNO);
    m_nextPosition += size;
    m_compressedLeft -= size;
    m_stream.next_in = m_input;
    m_stream.avail_in = static_cast<uInt>(size);
}

std::size_t ZipEntryStream::readStored(unsigned char* buffer, std::size_t space) {
    std::size_t delivered = 0;
    while (delivered < space) {
        refillInput();
        // With 6 compressed bytes for a declared size of 10, the loop delivers 6 and stops here.
        if (m_stream.avail_in == 0) {
            m_endedEarly = true;
            break;
        }
        const std::size_t copy = std::min<std::size_t>(space - delivered, m_stream.avail_in);
        std::memcpy(buffer + delivered, m_stream.next_in, copy);
        m_crc =
            static_cast<std::uint32_t>(crc32(m_crc, buffer + delivered, static_cast<uInt>(copy)));
        m_stream.next_in += copy;
        m_stream.avail_in -= static_cast<uInt>(copy);
        m_uncompressedLeft -= copy;
        delivered += copy;
    }
    return delivered;
}

// Inflates up to `length` bytes (never more than the entry still holds) with partial
// flushing and returns how many were produced; stops early at the end of the stream.
std::size_t ZipEntryStream::inflateInto(unsigned char* buffer, std::size_t length) {
    const std::uint64_t limit = std::min<std::uint64_t>({length, m_notInflated, UINT_MAX});
    m_stream.next_out = buffer;
    m_stream.avail_out = static_cast<uInt>(limit);
    while (m_stream.avail_out > 0) {
        refillInput();
        const int result = inflate(&m_stream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
        // When the compressed bytes run out before the stream's end, refillInput adds nothing and
        // inflate returns Z_BUF_ERROR, so a cut stream raises here instead of looping forever.
        if (result != Z_OK)
            raise(result);
    }
    const std::size_t produced = static_cast<std::size_t>(m_stream.next_out - buffer);
    m_crc = static_cast<std::uint32_t>(crc32(m_crc, buffer, static_cast<uInt>(produced)));
    m_notInflated -= produced;
    return produced;
}

std::size_t ZipEntryStream::readDeflated(unsigned char* buffer, std::size_t space) {
    std::size_t delivered = 0;
    while (delivered < space) {
        // Buffered bytes go out first to keep the order. With 500 of them waiting, a read of
        // 100000 from a large entry copies those and then inflates the other 99500 straight into
        // the caller's buffer.
        if (m_outputStart < m_outputEnd) {
            const std::size_t copy = std::min(space - delivered, m_outputEnd - m_outputStart);
            std::memcpy(buffer + delivered, m_output.get() + m_outputStart, copy);
            m_outputStart += copy;
            delivered += copy;
            continue;
        }
        if (m_streamEnded || m_notInflated == 0) {
            m_endedEarly = m_streamEnded && delivered < space;
            break;
        }
        const std::size_t wanted = space - delivered;
        if (wanted >= kDirectInflateSize) {
            delivered += inflateInto(buffer + delivered, wanted);
        } else {
            if (!m_output)
                m_output =
                    allocate([] { return std::make_unique<unsigned char[]>(kOutputBufferSize); });
            m_outputStart = 0;
            m_outputEnd = inflateInto(m_output.get(), kOutputBufferSize);
        }
    }
    // Between calls this equals m_notInflated plus the bytes waiting in m_output.
    m_uncompressedLeft -= delivered;
    return delivered;
}

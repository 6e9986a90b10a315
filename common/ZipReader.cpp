#include "common/ZipReader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reader's own results next to zlib's.
constexpr int kBadParameter = -102;
constexpr int kBadArchive = -103;
constexpr int kBadCrc = -105;

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxEndSearch = 65535;
constexpr std::uint64_t kSearchStep = 1024;
constexpr std::size_t kSearchWindow = 1028;
constexpr std::size_t kInputBufferSize = 16384;
constexpr std::size_t kOutputBufferSize = 65536;
// Reads at least this large are inflated straight into the caller's buffer.
constexpr std::size_t kDirectInflateSize = 16384;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

// Reads little-endian fields one after the other from a header held in memory.
class FieldReader {
public:
    explicit FieldReader(const unsigned char* data) : m_data(data) {}
    std::uint16_t u16() {
        const std::uint16_t value = static_cast<std::uint16_t>(m_data[0] | (m_data[1] << 8));
        m_data += 2;
        return value;
    }
    std::uint32_t u32() {
        const std::uint32_t value = static_cast<std::uint32_t>(m_data[0]) |
                                    (static_cast<std::uint32_t>(m_data[1]) << 8) |
                                    (static_cast<std::uint32_t>(m_data[2]) << 16) |
                                    (static_cast<std::uint32_t>(m_data[3]) << 24);
        m_data += 4;
        return value;
    }

private:
    const unsigned char* m_data;
};

// The calendar time of a DOS date and time, with daylight saving decided by the system. A
// field out of range cannot be converted: that is an invalid argument.
std::time_t dosDateTimeToTime(std::uint32_t dosDateTime) {
    const unsigned date = dosDateTime >> 16;
    const unsigned time = dosDateTime & 0xffff;
    std::tm fields{};
    fields.tm_year = static_cast<int>(1980 + (date >> 9)) - 1900;
    fields.tm_mon = static_cast<int>((date >> 5) & 0x0f) - 1;
    fields.tm_mday = static_cast<int>(date & 0x1f);
    fields.tm_hour = static_cast<int>(time >> 11);
    fields.tm_min = static_cast<int>((time >> 5) & 0x3f);
    fields.tm_sec = static_cast<int>(2 * (time & 0x1f));
    fields.tm_isdst = -1;
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 59)
        throw std::invalid_argument("the archive's entry has an invalid DOS date or time");
    const std::time_t converted = std::mktime(&fields);
    if (converted == static_cast<std::time_t>(-1))
        throw std::invalid_argument("the archive's entry date cannot be converted");
    return converted;
}

// Runs an allocation; running out of memory is reported as the platform's memory exception,
// which the reader's users catch together with its other failures.
template <typename Allocation> auto allocate(Allocation allocation) {
    try {
        return allocation();
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

} // namespace

// What exists only while an entry is open.
struct OpenEntry {
    unsigned char input[kInputBufferSize];
    z_stream stream{};
    bool inflateStarted = false;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t expectedCrc = 0;
    std::uint64_t compressedLeft = 0;
    std::uint64_t uncompressedLeft = 0; // still to deliver to the caller
    std::uint64_t nextPosition = 0;
    // The data came to its end before the entry's size was delivered.
    bool endedEarly = false;

    // Small reads are served from inflated data kept here: inflating a few hundred bytes at a
    // time is far slower than inflating large pieces and copying them out.
    std::unique_ptr<unsigned char[]> output;
    std::size_t outputStart = 0;
    std::size_t outputEnd = 0;
    std::uint64_t notInflated = 0; // not yet produced by the decompressor
    bool streamEnded = false;
};

struct ZipReader::State {
    int fd = -1;
    std::string fullPath;
    std::uint64_t endRecordPosition = 0;
    std::uint16_t entryCount = 0;
    std::uint16_t commentLength = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    std::uint32_t bytesBefore = 0;

    std::uint32_t entryIndex = 0;
    std::uint32_t entryPosition = 0;
    bool entryValid = false;
    ZipEntryInfo info;

    std::unique_ptr<OpenEntry> entry;

    // Every block the decompressor holds, so that none outlives the reader.
    bool recordAllocations = true;
    std::vector<void*> blocks;

    [[noreturn]] void raise(int result) const {
        throw CZipException(CZipException::causeForResult(result), fd >= 0 ? fullPath : "");
    }

    // True when exactly `size` bytes were read at `position`.
    bool readAt(std::uint64_t position, void* buffer, std::size_t size) const {
        auto* out = static_cast<unsigned char*>(buffer);
        while (size > 0) {
            const ssize_t got = pread(fd, out, size, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            size -= static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    std::uint64_t findEndRecord(std::uint64_t fileLength) const;
    void readEndRecord(std::uint64_t position);
    void readFirstEntry();
    void openEntry();
    std::size_t readEntry(unsigned char* buffer, std::size_t length);
    std::size_t readStored(unsigned char* buffer, std::size_t length);
    std::size_t readDeflated(unsigned char* buffer, std::size_t length);
    std::size_t inflateInto(unsigned char* buffer, std::size_t length);
    void refillInput();
    void closeEntry();
    void freeEntry() noexcept;

    static voidpf allocateBlock(voidpf opaque, uInt items, uInt size);
    static void freeBlock(voidpf opaque, voidpf block);

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Releases everything in any state and never throws.
    ~State();
};

voidpf ZipReader::State::allocateBlock(voidpf opaque, uInt items, uInt size) {
    auto& state = *static_cast<State*>(opaque);
    void* block = std::malloc(static_cast<std::size_t>(items) * size);
    if (block && state.recordAllocations) {
        try {
            state.blocks.push_back(block);
        } catch (...) {
            std::free(block);
            return Z_NULL;
        }
    }
    return block;
}

void ZipReader::State::freeBlock(voidpf opaque, voidpf block) {
    auto& state = *static_cast<State*>(opaque);
    auto listed = std::find(state.blocks.begin(), state.blocks.end(), block);
    if (listed != state.blocks.end())
        state.blocks.erase(listed);
    std::free(block);
}

ZipReader::State::~State() {
    freeEntry();
    for (void* block : blocks)
        std::free(block);
    if (fd >= 0)
        ::close(fd);
}

// Scans backwards from the end in overlapping windows so that a signature split between
// two reads is still found; 0 means not found (an archive cannot start with its end).
std::uint64_t ZipReader::State::findEndRecord(std::uint64_t fileLength) const {
    const std::uint64_t limit = std::min(kMaxEndSearch, fileLength);
    unsigned char window[kSearchWindow];
    std::uint64_t back = 4;
    while (back < limit) {
        back = std::min(back + kSearchStep, limit);
        const std::uint64_t start = fileLength - back;
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSearchWindow, back));
        if (!readAt(start, window, size))
            return 0;
        for (std::size_t i = size - 3; i-- > 0;) {
            if (window[i] == 0x50 && window[i + 1] == 0x4b && window[i + 2] == 0x05 &&
                window[i + 3] == 0x06)
                return start + i;
        }
    }
    return 0;
}

void ZipReader::State::readEndRecord(std::uint64_t position) {
    unsigned char record[kEndRecordSize];
    if (!readAt(position, record, sizeof record))
        raise(kBadArchive);
    FieldReader fields(record);
    if (fields.u32() != kEndRecordSignature)
        raise(kBadArchive);
    const std::uint16_t thisDisk = fields.u16();
    const std::uint16_t centralDisk = fields.u16();
    const std::uint16_t entriesOnDisk = fields.u16();
    entryCount = fields.u16();
    centralSize = fields.u32();
    centralOffset = fields.u32();
    commentLength = fields.u16();
    const std::uint64_t centralEnd = std::uint64_t{centralOffset} + centralSize;
    if (thisDisk != 0 || centralDisk != 0 || entriesOnDisk != entryCount || position < centralEnd)
        raise(kBadArchive);
    // A stub in front of the archive shifts every offset by the same amount.
    const std::uint64_t before = position - centralEnd;
    if (before > UINT32_MAX)
        raise(kBadArchive);
    endRecordPosition = position;
    bytesBefore = static_cast<std::uint32_t>(before);
}

void ZipReader::State::readFirstEntry() {
    if (fd < 0)
        raise(kBadParameter);
    entryValid = false;
    entryIndex = 0;
    entryPosition = centralOffset;
    unsigned char header[kCentralHeaderSize];
    if (!readAt(std::uint64_t{bytesBefore} + entryPosition, header, sizeof header))
        raise(kBadArchive);
    FieldReader fields(header);
    if (fields.u32() != kCentralHeaderSignature)
        raise(kBadArchive);
    ZipEntryInfo read;
    read.versionMadeBy = fields.u16();
    read.versionNeeded = fields.u16();
    read.flags = fields.u16();
    read.method = fields.u16();
    read.dosDateTime = fields.u32();
    read.crc32 = fields.u32();
    read.compressedSize = fields.u32();
    read.uncompressedSize = fields.u32();
    read.fileNameLength = fields.u16();
    read.extraFieldLength = fields.u16();
    read.commentLength = fields.u16();
    read.diskNumberStart = fields.u16();
    read.internalAttributes = fields.u16();
    read.externalAttributes = fields.u32();
    read.localHeaderOffset = fields.u32();
    read.modificationTime = dosDateTimeToTime(read.dosDateTime);
    info = read;
    entryValid = true;
}

void ZipReader::State::openEntry() {
    if (fd < 0 || !entryValid)
        raise(kBadParameter);
    if (entry)
        closeEntry();

    const std::uint64_t headerPosition = std::uint64_t{bytesBefore} + info.localHeaderOffset;
    unsigned char header[kLocalHeaderSize];
    if (!readAt(headerPosition, header, sizeof header))
        raise(kBadArchive);
    FieldReader fields(header);
    if (fields.u32() != kLocalHeaderSignature)
        raise(kBadArchive);
    fields.u16(); // version needed
    const std::uint16_t flags = fields.u16();
    const std::uint16_t method = fields.u16();
    fields.u32(); // date and time
    const std::uint32_t crc = fields.u32();
    const std::uint32_t compressedSize = fields.u32();
    const std::uint32_t uncompressedSize = fields.u32();
    const std::uint16_t nameLength = fields.u16();
    const std::uint16_t extraLength = fields.u16();
    // With a data descriptor the local sizes and CRC are written after the data.
    const bool sizesFollow = (flags & kFlagDataDescriptor) != 0;
    if (method != info.method || (method != kMethodStored && method != kMethodDeflate) ||
        (!sizesFollow && (crc != info.crc32 || compressedSize != info.compressedSize ||
                          uncompressedSize != info.uncompressedSize)) ||
        nameLength != info.fileNameLength)
        raise(kBadArchive);

    auto opened = allocate([] { return std::make_unique<OpenEntry>(); });
    opened->method = method;
    opened->expectedCrc = info.crc32;
    opened->crc = 0;
    if (method == kMethodDeflate) {
        opened->stream.zalloc = allocateBlock;
        opened->stream.zfree = freeBlock;
        opened->stream.opaque = this;
        const int result = inflateInit2(&opened->stream, -MAX_WBITS);
        if (result != Z_OK)
            raise(result);
        opened->inflateStarted = true;
    }
    opened->compressedLeft = info.compressedSize;
    opened->uncompressedLeft = info.uncompressedSize;
    opened->notInflated = info.uncompressedSize;
    opened->nextPosition = headerPosition + kLocalHeaderSize + nameLength + extraLength;
    entry = std::move(opened);
}

std::size_t ZipReader::State::readEntry(unsigned char* buffer, std::size_t length) {
    if (!entry)
        raise(kBadParameter);
    if (length == 0 || !buffer)
        return 0;
    const std::size_t space =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, entry->uncompressedLeft));
    return entry->method == kMethodStored ? readStored(buffer, space) : readDeflated(buffer, space);
}

void ZipReader::State::refillInput() {
    OpenEntry& e = *entry;
    if (e.stream.avail_in > 0 || e.compressedLeft == 0)
        return;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kInputBufferSize, e.compressedLeft));
    if (!readAt(e.nextPosition, e.input, size))
        raise(Z_ERRNO);
    e.nextPosition += size;
    e.compressedLeft -= size;
    e.stream.next_in = e.input;
    e.stream.avail_in = static_cast<uInt>(size);
}

std::size_t ZipReader::State::readStored(unsigned char* buffer, std::size_t space) {
    OpenEntry& e = *entry;
    std::size_t delivered = 0;
    while (delivered < space) {
        refillInput();
        if (e.stream.avail_in == 0) {
            e.endedEarly = true;
            break;
        }
        const std::size_t copy = std::min<std::size_t>(space - delivered, e.stream.avail_in);
        std::memcpy(buffer + delivered, e.stream.next_in, copy);
        e.crc =
            static_cast<std::uint32_t>(crc32(e.crc, buffer + delivered, static_cast<uInt>(copy)));
        e.stream.next_in += copy;
        e.stream.avail_in -= static_cast<uInt>(copy);
        e.uncompressedLeft -= copy;
        delivered += copy;
    }
    return delivered;
}

// Inflates up to `length` bytes (never more than the entry still holds) with partial
// flushing and returns how many were produced; stops early at the end of the stream.
std::size_t ZipReader::State::inflateInto(unsigned char* buffer, std::size_t length) {
    OpenEntry& e = *entry;
    z_stream& stream = e.stream;
    const std::uint64_t limit = std::min<std::uint64_t>({length, e.notInflated, UINT_MAX});
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(limit);
    while (stream.avail_out > 0) {
        refillInput();
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            e.streamEnded = true;
            break;
        }
        if (result != Z_OK)
            raise(result);
    }
    const std::size_t produced = static_cast<std::size_t>(stream.next_out - buffer);
    e.crc = static_cast<std::uint32_t>(crc32(e.crc, buffer, static_cast<uInt>(produced)));
    e.notInflated -= produced;
    return produced;
}

std::size_t ZipReader::State::readDeflated(unsigned char* buffer, std::size_t space) {
    OpenEntry& e = *entry;
    std::size_t delivered = 0;
    while (delivered < space) {
        if (e.outputStart < e.outputEnd) {
            const std::size_t copy = std::min(space - delivered, e.outputEnd - e.outputStart);
            std::memcpy(buffer + delivered, e.output.get() + e.outputStart, copy);
            e.outputStart += copy;
            delivered += copy;
            continue;
        }
        if (e.streamEnded || e.notInflated == 0) {
            e.endedEarly = e.streamEnded && delivered < space;
            break;
        }
        const std::size_t wanted = space - delivered;
        if (wanted >= kDirectInflateSize) {
            delivered += inflateInto(buffer + delivered, wanted);
        } else {
            if (!e.output)
                e.output =
                    allocate([] { return std::make_unique<unsigned char[]>(kOutputBufferSize); });
            e.outputStart = 0;
            e.outputEnd = inflateInto(e.output.get(), kOutputBufferSize);
        }
    }
    e.uncompressedLeft -= delivered;
    return delivered;
}

void ZipReader::State::freeEntry() noexcept {
    if (entry && entry->inflateStarted)
        inflateEnd(&entry->stream);
    entry.reset();
}

void ZipReader::State::closeEntry() {
    if (!entry)
        return;
    // Data that ended before the entry's size cannot be the entry: report it like a CRC
    // mismatch instead of letting a cut file pass as complete.
    const bool damaged =
        (entry->uncompressedLeft == 0 && entry->crc != entry->expectedCrc) || entry->endedEarly;
    freeEntry();
    if (damaged)
        raise(kBadCrc);
}

ZipReader::ZipReader(const std::string& path)
    : m_state(allocate([] { return std::make_unique<State>(); })) {
    State& s = *m_state;
    s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) {
        const int error = errno;
        throw CFileException(path, error,
                             "cannot open the archive " + path + ": " + std::strerror(error));
    }
    std::error_code ignored;
    s.fullPath = std::filesystem::absolute(path, ignored).lexically_normal().string();
    if (s.fullPath.empty())
        s.fullPath = path;

    struct stat status {};
    if (fstat(s.fd, &status) != 0 || !S_ISREG(status.st_mode))
        s.raise(kBadArchive);
    const std::uint64_t position = s.findEndRecord(static_cast<std::uint64_t>(status.st_size));
    if (position == 0)
        s.raise(kBadArchive);
    s.readEndRecord(position);
    s.readFirstEntry();
}

ZipReader::~ZipReader() = default;

void ZipReader::GoToFirstEntry() {
    m_state->readFirstEntry();
}

void ZipReader::OpenCurrentEntry() {
    m_state->openEntry();
}

std::size_t ZipReader::ReadCurrentEntry(void* buffer, std::size_t length) {
    return m_state->readEntry(static_cast<unsigned char*>(buffer), length);
}

void ZipReader::CloseCurrentEntry() {
    m_state->closeEntry();
}

void ZipReader::Close() {
    State& s = *m_state;
    if (s.fd < 0)
        return;
    // The file is closed even when the entry's check fails; the exception still names it.
    try {
        s.closeEntry();
    } catch (...) {
        ::close(s.fd);
        s.fd = -1;
        s.entryValid = false;
        throw;
    }
    ::close(s.fd);
    s.fd = -1;
    s.entryValid = false;
}

const ZipEntryInfo& ZipReader::CurrentEntryInfo() const {
    return m_state->info;
}

std::uint32_t ZipReader::BytesBeforeArchive() const {
    return m_state->bytesBefore;
}

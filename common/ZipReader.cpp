/*
 * Finds the end record of a ZIP archive, follows it to the first central directory header and
 * opens that entry's data for reading. The constructor does the whole lookup; openEntry then
 * checks the local header against the central one and hands position, sizes and CRC to a
 * ZipEntryStream. Offsets in the archive count from its own start, so bytesBefore is added to them
 * before a read. The verdict on the CRC comes out at closing: destroying the reader without
 * closing reports nothing.
 */
#include "common/ZipReader.h"

#include "common/ZipDateException.h"
#include "common/ZipEntryStream.h"
#include "common/ZipMemoryList.h"
#include "common/ZipSupport.h"
#include "platform/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zip_support;

namespace {

constexpr std::uint32_t kEndRecordSignature = 0x06054b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxEndSearch = 65535;
constexpr std::uint64_t kSearchStep = 1024;
// The step plus the four signature bytes: in a file of 5000 bytes the first window covers 3972 to
// 4999 and the next 2948 to 3975, so both hold bytes 3972 to 3975.
constexpr std::size_t kSearchWindow = 1028;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

// Reads little-endian fields one after the other from a header held in memory.
class FieldReader {
public:
    // No bounds are kept: the array must hold every field read, and unneeded fields must still be
    // read to step over them.
    explicit FieldReader(const unsigned char* data) : m_data(data) {}
    std::uint16_t u16() {
        const std::uint16_t value = static_cast<std::uint16_t>(m_data[0] | (m_data[1] << 8));
        m_data += 2;
        return value;
    }
    std::uint32_t u32() {
        // Each byte is widened before its shift, since a promoted int shifted by 24 could reach
        // the sign bit. The bytes 50 4b 05 06 give 0x06054b50.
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
// field out of range cannot be converted.
std::time_t dosDateTimeToTime(std::uint32_t dosDateTime) {
    // For example, 0x5a216000 splits into date 0x5a21 and time 0x6000: year 45 after 1980, month
    // 1, day 1 and hour 12, so noon on 1 January 2025.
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
    // Seconds are stored halved, so raw values 30 and 31 have become 60 and 62 and are refused, as
    // is a raw month 0, now -1. The test must precede mktime, which would shift such fields into a
    // neighbouring date instead of failing.
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 59)
        throw CZipDateException("the archive's first entry has an invalid DOS date or time");
    const std::time_t converted = std::mktime(&fields);
    // Dates start in 1980, so -1, one second before 1970 began, cannot be a real result here.
    if (converted == static_cast<std::time_t>(-1))
        throw CZipDateException("the archive's first entry date cannot be converted");
    return converted;
}

} // namespace

struct ZipReader::State {
    FileHandle file;
    std::string fullPath;
    std::uint64_t endRecordPosition = 0;
    std::uint16_t entryCount = 0;
    std::uint16_t commentLength = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    std::uint32_t bytesBefore = 0;

    std::uint32_t entryIndex = 0;
    std::uint32_t entryPosition = 0;
    // Set only after the whole central header was read and its date converted; openEntry refuses
    // to work without it.
    bool entryValid = false;
    ZipEntryInfo info;

    // Declared before the entry: the entry's decompressor returns its blocks to the list.
    ZipMemoryList memory;
    std::unique_ptr<ZipEntryStream> entry;

    [[noreturn]] void raise(int result) const {
        throw CZipException(CZipException::causeForResult(result), file ? fullPath : "");
    }

    bool readAt(std::uint64_t position, void* buffer, std::size_t size) const {
        return zip_support::readAt(file.fd(), position, buffer, size);
    }

    std::uint64_t findEndRecord(std::uint64_t fileLength) const;
    void readEndRecord(std::uint64_t position);
    void readFirstEntry();
    void openEntry();
    std::size_t readEntry(unsigned char* buffer, std::size_t length);
    void closeEntry();

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Releases everything in any state and never throws.
    ~State();
};

bool zip_support::readAt(int fd, std::uint64_t position, void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // pread may deliver less than asked, so the loop goes on until nothing is missing; 0 bytes
        // means the file ended too soon and counts as failure.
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

ZipReader::State::~State() {
    entry.reset();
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
        // The index starts at size - 4, the last place where four bytes fit, and runs down, so the
        // match nearest the end of the file wins.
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
    // Added in 64 bits, as the sum of two 32-bit values could wrap. With offset 1000 and size 200
    // the directory ends at 1200; an end record found at 1700 then means that 500 bytes lie in
    // front of the archive.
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
    if (!file)
        raise(kBadParameter);
    // Cleared first and set last, so a header that fails leaves no entry to open. The old info
    // stays untouched until the date conversion, which may throw, has succeeded.
    entryValid = false;
    entryIndex = 0;
    entryPosition = centralOffset;
    unsigned char header[kCentralHeaderSize];
    // With an empty directory this is the position of the end record itself, so either the read
    // comes up short or the signature differs.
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
    if (!file || !entryValid)
        raise(kBadParameter);
    // This may throw for a damaged entry, but that entry is already gone by then, so a second call
    // can open afresh.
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
    // The local header must agree with the central one. When the sizes follow the data, the local
    // sizes and CRC are not compared and the central values alone count.
    if (method != info.method || (method != kMethodStored && method != kMethodDeflate) ||
        (!sizesFollow && (crc != info.crc32 || compressedSize != info.compressedSize ||
                          uncompressedSize != info.uncompressedSize)) ||
        nameLength != info.fileNameLength)
        raise(kBadArchive);

    ZipEntryData data;
    // The extra field's length comes from the local header, as it may differ from the central one.
    // A header at 0 with a name of 8 bytes and 28 extra bytes puts the data at 66.
    data.position = headerPosition + kLocalHeaderSize + nameLength + extraLength;
    data.compressedSize = info.compressedSize;
    data.uncompressedSize = info.uncompressedSize;
    data.expectedCrc = info.crc32;
    data.method = method;
    entry = allocate(
        [&] { return std::make_unique<ZipEntryStream>(file.fd(), fullPath, data, memory); });
}

std::size_t ZipReader::State::readEntry(unsigned char* buffer, std::size_t length) {
    if (!entry)
        raise(kBadParameter);
    if (length == 0 || !buffer)
        return 0;
    return entry->read(buffer, length);
}

void ZipReader::State::closeEntry() {
    if (!entry)
        return;
    // Data that ended before the entry's size cannot be the entry either: it is reported
    // like a CRC mismatch instead of letting a cut file pass as complete.
    const bool damaged = entry->damaged();
    // Gone before the exception is thrown, so closing again does nothing and does not repeat the
    // failure.
    entry.reset();
    if (damaged)
        raise(kBadCrc);
}

ZipReader::ZipReader(const std::string& path)
    : m_state(allocate([] { return std::make_unique<State>(); })) {
    State& s = *m_state;
    s.file = FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!s.file) {
        // Saved at once, because building the message can change errno.
        const int error = errno;
        throw CFileException(path, error,
                             "cannot open the archive " + path + ": " + std::strerror(error));
    }
    std::error_code ignored;
    s.fullPath = std::filesystem::absolute(path, ignored).lexically_normal().string();
    if (s.fullPath.empty())
        s.fullPath = path;

    struct stat status {};
    // A directory can be opened for reading too, but only a regular file has the size and
    // positions the search relies on.
    if (fstat(s.file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        s.raise(kBadArchive);
    const std::uint64_t position = s.findEndRecord(static_cast<std::uint64_t>(status.st_size));
    if (position == 0)
        s.raise(kBadArchive);
    s.readEndRecord(position);
    // Reading the entry already here makes CurrentEntryInfo valid as soon as the reader exists; an
    // archive with a bad first entry never yields a reader.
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

// A second call does nothing. The entry's info stays readable afterwards, but the cleared
// entryValid makes OpenCurrentEntry fail.
void ZipReader::Close() {
    State& s = *m_state;
    if (!s.file)
        return;
    // The file is closed even when the entry's check fails; the exception still names it.
    try {
        s.closeEntry();
    } catch (...) {
        s.file.close();
        s.entryValid = false;
        throw;
    }
    s.file.close();
    s.entryValid = false;
}

// The reference lasts as long as the reader, and a later GoToFirstEntry overwrites what it refers
// to.
const ZipEntryInfo& ZipReader::CurrentEntryInfo() const {
    return m_state->info;
}

std::uint32_t ZipReader::BytesBeforeArchive() const {
    return m_state->bytesBefore;
}

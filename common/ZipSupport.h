#pragma once

// Small pieces the ZIP reader's files share; not part of the reader's interface.

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace zip_support {

// The reader's own results next to zlib's (see CZipException::causeForResult).
constexpr int kBadParameter = -102;
constexpr int kBadArchive = -103;
constexpr int kBadCrc = -105;

// True when exactly `size` bytes were read from `fd` at `position`.
bool readAt(int fd, std::uint64_t position, void* buffer, std::size_t size);

// Runs an allocation; running out of memory is reported as the platform's memory exception,
// which the reader's users catch together with its other failures.
template <typename Allocation> auto allocate(Allocation allocation) {
    try {
        return allocation();
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

} // namespace zip_support

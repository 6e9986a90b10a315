/*
 * Owns file descriptors and moves bytes through them. The read and write loops absorb
 * interruptions, so the copy loop built on them sees only progress, end of file or a real error,
 * with the cause left in errno.
 */
#include "platform/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Large enough to keep system calls rare when copying game files of many megabytes.
constexpr std::size_t kCopyBufferSize = 256 * 1024;

} // namespace

FileHandle::~FileHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

int FileHandle::release() {
    const int fd = m_fd;
    // The -1 marks the handle empty, so the destructor will not close a descriptor that now
    // belongs to the caller.
    m_fd = -1;
    return fd;
}

bool FileHandle::close() {
    if (m_fd < 0)
        return true;
    // Linux releases the descriptor even when close reports an error: never retry it.
    return ::close(release()) == 0;
}

FileHandle openForReading(const std::string& path) {
    return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero result sets no errno, so one is supplied here; looping on could spin forever.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        // After a short write of 100 bytes out of 256, the next pass offers the remaining 156.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

long readSome(int fd, void* data, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(fd, data, size);
        if (count >= 0 || errno != EINTR)
            return static_cast<long>(count);
    }
}

bool copyAll(int from, int to) {
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        const long count = readSome(from, buffer.data(), buffer.size());
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(count)))
            return false;
    }
}

std::string errnoText(int error) {
    return std::strerror(error);
}

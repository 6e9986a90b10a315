/*
 * Streams a file through MD5 in pieces of up to 64 KB, so memory use does not grow with the file's
 * size. The descriptor has an owner object, which closes it on every way out, including the
 * exceptions thrown by fail.
 */
#include "patcher/FileDigest.h"

#include "common/Md5.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Big enough to keep system calls rare, small enough to stay on the heap's reused memory.
constexpr std::size_t readBufferSize = 64 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void fail(const std::string& path, const char* what) {
    // errno is copied first, because building the message may itself change it.
    const int error = errno;
    throw CFileException(path, error, std::string(what) + path + ": " + std::strerror(error));
}

} // namespace

std::string DigestOfFile(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail(path, "cannot open ");
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> buffer(readBufferSize);
    Md5 md5;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count == 0)
            break;
        // A read interrupted by a signal before it got any data is simply repeated; the digest so
        // far stays valid.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail(path, "cannot read ");
        }
        md5.update(buffer.data(), static_cast<std::size_t>(count));
    }
    return digestToHex(md5.finish());
}

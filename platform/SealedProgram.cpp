#include "platform/SealedProgram.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace {

constexpr int kAllSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// A system that knows executable memory files (Linux 6.3 and later) may make them
// non-executable by default; older ones refuse the flag and make them executable anyway.
FileHandle createMemoryFile(const std::string& name) {
    FileHandle file(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    if (!file && errno == EINVAL)
        file = FileHandle(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    return file;
}

bool readsBackAs(int fd, std::string_view bytes) {
    std::vector<char> buffer(64 * 1024);
    std::size_t offset = 0;
    while (true) {
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return offset == bytes.size();
        const auto length = static_cast<std::size_t>(count);
        if (offset + length > bytes.size() ||
            bytes.substr(offset, length) != std::string_view(buffer.data(), length))
            return false;
        offset += length;
    }
}

} // namespace

FileHandle sealedProgram(std::string_view name, std::string_view bytes, std::string* problem) {
    const auto fail = [problem](const std::string& why) {
        if (problem)
            *problem = why;
        return FileHandle();
    };
    FileHandle file = createMemoryFile(std::string(name));
    if (!file)
        return fail("cannot create a memory file for " + std::string(name) + ": " +
                    errnoText(errno));
    if (!writeAll(file.fd(), bytes))
        return fail("cannot write " + std::string(name) + " to memory: " + errnoText(errno));
    if (::fcntl(file.fd(), F_ADD_SEALS, kAllSeals) != 0)
        return fail("cannot seal " + std::string(name) + ": " + errnoText(errno));
    if (::fcntl(file.fd(), F_GET_SEALS) != kAllSeals || !readsBackAs(file.fd(), bytes))
        return fail(std::string(name) + " does not read back as written");
    return file;
}

std::string sealedProgramPath(const FileHandle& program) {
    return "/proc/self/fd/" + std::to_string(program.fd());
}

void inheritInChild(int fd) {
    ::fcntl(fd, F_SETFD, 0);
}

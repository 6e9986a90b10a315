#include "tools/billing-server/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void failWith(const std::string& what, const std::filesystem::path& file, int error) {
    throw std::runtime_error("cannot " + what + " " + file.string() + ": " + std::strerror(error));
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            failWith("write", file, errno);
        written += static_cast<std::size_t>(count);
    }
}

// Makes the rename itself last across a power cut; a failure here changes nothing the
// caller can act on, so it is not reported.
void syncFolder(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                         mode_t newFileMode) {
    struct stat existing {};
    const bool replacing = ::stat(file.c_str(), &existing) == 0;
    if (!replacing && errno != ENOENT)
        failWith("look at", file, errno);
    const mode_t mode = replacing ? existing.st_mode & 07777 : newFileMode;

    const std::filesystem::path temporary = file.string() + ".new-" + std::to_string(::getpid());
    // Created without any access for others, so that not even an instant passes in which the
    // new contents are readable by more people than the old ones.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        failWith("create", temporary, errno);
    try {
        if (::fchmod(fd, mode) != 0)
            failWith("set the permissions of", temporary, errno);
        // An administrator editing someone else's file leaves it theirs.
        if (replacing && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Only root may give a file away; for anyone else it is theirs already.
        }
        writeAll(fd, bytes, temporary);
        if (::fsync(fd) != 0)
            failWith("flush", temporary, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failWith("write", temporary, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        failWith("replace", file, error);
    }
    syncFolder(file);
}

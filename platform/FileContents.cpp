/*
 * Reads whole files into strings, reporting failure as an empty optional and an errno value. Both
 * readers share one read loop, and the stricter one first examines what it opened.
 */
#include "platform/FileContents.h"

#include "platform/FileHandle.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr std::size_t kReadBufferSize = 8192;

std::optional<std::string> readAllOf(const FileHandle& file, int* error) {
    std::string contents;
    char buffer[kReadBufferSize];
    // A file that did not open starts at -1, which skips the loop and reports the errno left by
    // the open call.
    long count = file ? 0 : -1;
    while (file && (count = readSome(file.fd(), buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<std::size_t>(count));
    if (count < 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return contents;
}

} // namespace

std::optional<std::string> readFileContents(const std::string& path, int* error) {
    return readAllOf(openForReading(path), error);
}

std::optional<std::string> readOwnRecord(const std::string& path, std::uint64_t maxBytes,
                                         int* error) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    int problem = 0;
    // Asking the descriptor rather than the path makes the checks apply to the same file that is
    // then read.
    if (!file || ::fstat(file.fd(), &info) != 0)
        problem = errno;
    else if (!S_ISREG(info.st_mode))
        problem = EISDIR;
    else if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        problem = EFBIG;
    if (problem != 0) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return readAllOf(file, error);
}

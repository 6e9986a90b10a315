#include "platform/FileContents.h"

#include "platform/FileHandle.h"

#include <cerrno>

namespace {

constexpr std::size_t kReadBufferSize = 8192;

} // namespace

std::optional<std::string> readFileContents(const std::string& path, int* error) {
    FileHandle file = openForReading(path);
    std::string contents;
    char buffer[kReadBufferSize];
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

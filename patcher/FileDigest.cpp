#include "patcher/FileDigest.h"

#include "common/Md5.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t readBufferSize = 256 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::string DigestOfFile(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const int error = errno;
        throw CFileException(path, error, "cannot open " + path + ": " + std::strerror(error));
    }
    std::setvbuf(file.get(), nullptr, _IOFBF, readBufferSize);
    return GetMD5(file.get());
}

/*
 * Packs one file into a one-entry ZIP archive through PublishedFile, and computes file digests
 * with failures turned into PublishError.
 */
#include "tools/publish/PackedFile.h"

#include "common/Md5.h"
#include "platform/Exceptions.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"
#include "tools/publish/ZipWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::uint64_t writePackedFile(const std::filesystem::path& source, const std::string& entryName,
                              const std::filesystem::path& archive) {
    std::unique_ptr<std::FILE, FileCloser> content(std::fopen(source.c_str(), "rb"));
    struct stat info {};
    // The attributes come from the open file rather than its path, so they belong to the very file
    // being packed.
    if (!content || ::fstat(::fileno(content.get()), &info) != 0)
        throw PublishError("cannot read " + source.string() + ": " + std::strerror(errno));

    PublishedFile output(archive);
    ZipWriter writer(output.file());
    // The entry keeps the source's modification time and permission bits and is marked as a
    // regular file.
    writer.addEntry(entryName, content.get(), info.st_mtime, S_IFREG | (info.st_mode & 07777));
    writer.finish();
    // The size must be read before commit(), which closes the stream and leaves file() null.
    const long size = std::ftell(output.file());
    output.commit();
    return static_cast<std::uint64_t>(size);
}

std::string digestOfFile(const std::filesystem::path& path) {
    try {
        return md5OfFile(path.string());
    } catch (const CException& e) {
        throw PublishError("cannot read " + path.string() + " for its digest: " + e.what());
    }
}

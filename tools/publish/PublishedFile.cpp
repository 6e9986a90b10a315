/*
 * Gives the publish steps a stdio stream over an AtomicFile. The constructor makes the folders and
 * opens the stream, callers write through write() or file(), and commit() flushes, closes the
 * stream and then lets the AtomicFile put the file in place. Nothing may be written after
 * commit().
 */
#include "tools/publish/PublishedFile.h"

#include "tools/publish/PublishError.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr mode_t kPublishedMode = 0644;

AtomicFileOptions publishedOptions() {
    AtomicFileOptions options;
    options.newFileMode = kPublishedMode;
    return options;
}

// The folders must exist before the temporary file can be made in them.
const std::filesystem::path& withFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        throw PublishError("cannot create the folder " + path.parent_path().string() + ": " +
                           error.message());
    return path;
}

} // namespace

// withFolders runs while m_file is being initialised, so the folders are there before AtomicFile
// opens.
PublishedFile::PublishedFile(const std::filesystem::path& path)
    : m_file(withFolders(path).string(), publishedOptions()) {
    if (!m_file.isOpen())
        throw PublishError(m_file.error());
    // The stream works on its own descriptor, so closing it leaves the file to commit().
    const int fd = ::dup(m_file.fd());
    m_stream = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
    if (!m_stream) {
        // The destructor does not run when a constructor throws, so a descriptor that fdopen did
        // not take over must be closed here.
        if (fd >= 0)
            ::close(fd);
        throw PublishError("cannot write " + m_file.temporaryPath() + ": " + errnoText(errno));
    }
}

PublishedFile::~PublishedFile() {
    // commit() sets the stream to null, so it is not closed twice.
    if (m_stream)
        std::fclose(m_stream);
}

void PublishedFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_stream) != bytes.size())
        throw PublishError("cannot write " + m_file.temporaryPath() + ": " + errnoText(errno));
}

void PublishedFile::commit() {
    // Bytes still in the stream's buffer must reach the file before m_file commits it. The error
    // code is saved at once because fclose may change errno.
    const bool flushed = std::fflush(m_stream) == 0;
    const int error = errno;
    std::fclose(m_stream);
    m_stream = nullptr;
    if (!flushed) {
        const std::string temporary = m_file.temporaryPath();
        m_file.discard();
        throw PublishError("cannot write " + temporary + ": " + errnoText(error));
    }
    if (!m_file.commit())
        throw PublishError(m_file.error());
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    PublishedFile file(path);
    file.write(bytes);
    file.commit();
}

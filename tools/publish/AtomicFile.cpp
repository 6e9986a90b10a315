/*
 * Writes a file under a temporary name beside its target and renames it into place. The
 * constructor creates the folder and the temporary file, write() or file() fills it, and commit()
 * finishes it and may be called once. A non-null m_file means the work is not committed, and the
 * destructor then closes and removes the temporary file.
 */
#include "tools/publish/AtomicFile.h"

#include "tools/publish/PublishError.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Published files are read by the web server, which usually runs as another user.
constexpr mode_t kPublishedMode = 0644;

std::string describe(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

AtomicFile::AtomicFile(const std::filesystem::path& path) : m_path(path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        throw PublishError("cannot create the folder " + path.parent_path().string() + ": " +
                           error.message());
    // For GameList.xml the pattern is .GameList.xml.tmp-XXXXXX; mkstemp replaces the X's in place,
    // so pattern then holds the real name. Staying in the target's folder keeps the rename within
    // one file system.
    std::string pattern =
        (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        throw PublishError(describe("cannot create a file in " + path.parent_path().string()));
    m_temporary = pattern;
    m_file = ::fdopen(fd, "w+b");
    if (!m_file) {
        ::close(fd);
        ::unlink(m_temporary.c_str());
        throw PublishError(describe("cannot write " + m_temporary.string()));
    }
}

AtomicFile::~AtomicFile() {
    if (m_file) {
        std::fclose(m_file);
        ::unlink(m_temporary.c_str());
    }
}

void AtomicFile::write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        throw PublishError(describe("cannot write " + m_temporary.string()));
}

void AtomicFile::commit() {
    // The order matters: fsync covers only what fflush has handed to the system. mkstemp creates
    // the file readable by its owner alone, hence the fchmod.
    const bool flushed = std::fflush(m_file) == 0 &&
                         ::fchmod(::fileno(m_file), kPublishedMode) == 0 &&
                         ::fsync(::fileno(m_file)) == 0;
    // fclose may change errno, so the first failure's code is kept for the message.
    const int saved = errno;
    const bool closed = std::fclose(m_file) == 0;
    // Cleared even if fclose failed, because the stream may not be used or closed again.
    m_file = nullptr;
    if (!flushed || !closed) {
        errno = flushed ? errno : saved;
        ::unlink(m_temporary.c_str());
        throw PublishError(describe("cannot write " + m_temporary.string()));
    }
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        // Built before unlink, which could overwrite errno.
        const std::string message =
            describe("cannot rename " + m_temporary.string() + " to " + m_path.string());
        ::unlink(m_temporary.c_str());
        throw PublishError(message);
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    AtomicFile file(path);
    file.write(bytes);
    file.commit();
}

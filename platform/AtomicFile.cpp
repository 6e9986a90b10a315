#include "platform/AtomicFile.h"

#include "platform/Path.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr const char* kTemporaryMark = ".new-";
constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's XXXXXX
constexpr mode_t kPlainCreateMode = 0666;
// A hidden name beside a target is taken by a file left from a killed run only by chance;
// this many taken names in a row mean something else is wrong.
constexpr int kLinkNameAttempts = 100;
// Used when the kernel does not tell the umask (before Linux 4.7).
constexpr mode_t kUsualUmask = 022;

// umask() cannot be read without being set, which races with other threads creating
// files; the process status file reports it without changing it.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return kUsualUmask;
}

// A rename is durable only once the folder that holds the new name is on disk too.
void syncFolder(const std::string& folder) {
    FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle)
        ::fsync(handle.fd());
}

bool setError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// The hidden temporary name of `finalPath` up to its random part: ".NAME.new-".
std::string temporaryStem(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    return (std::filesystem::path(parentFolder(finalPath)) /
            ("." + path.filename().string() + kTemporaryMark))
        .string();
}

// The random part of a temporary name, in the letters mkostemp uses. The name need not be
// hard to guess: a name taken already is never reused, only tried again.
std::string randomSuffix() {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char bytes[kTemporarySuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        for (unsigned char& byte : bytes) // no entropy yet at boot: distinct will do
            byte = static_cast<unsigned char>(counter++);
    }
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix += kLetters[byte % kLetters.size()];
    return suffix;
}

} // namespace

std::string followLinks(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    std::error_code ignored;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
    return resolved.empty() ? path : resolved.string();
}

int removeStaleTemporaries(const std::string& target) {
    const std::filesystem::path finalPath(followLinks(target));
    const std::string prefix = "." + finalPath.filename().string() + kTemporaryMark;
    int removed = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(parentFolder(finalPath.string()), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + kTemporarySuffixLength && name.rfind(prefix, 0) == 0 &&
            entry.is_regular_file(error) && ::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

int removeStaleTemporariesIn(const std::string& folder, const std::set<std::string>& names) {
    int removed = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t mark = name.rfind(kTemporaryMark);
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos ||
            name.size() != mark + std::string_view(kTemporaryMark).size() + kTemporarySuffixLength)
            continue;
        if (names.count(name.substr(1, mark - 1)) != 0 && entry.is_regular_file(error) &&
            ::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

mode_t replacementMode(const std::string& path, const AtomicFileOptions& options) {
    struct stat existing {};
    mode_t mode = 0;
    const int found =
        options.replaceLinks ? ::lstat(path.c_str(), &existing) : ::stat(path.c_str(), &existing);
    if (found == 0 && !S_ISLNK(existing.st_mode))
        mode = existing.st_mode & kPermissionBits;
    else if (options.newFileMode == AtomicFileOptions::kUmaskMode)
        mode = kPlainCreateMode & ~currentUmask();
    else
        mode = options.newFileMode & kPermissionBits;
    if (options.executable)
        mode |= (mode & 0444) >> 2;
    return mode;
}

AtomicFile::AtomicFile(const std::string& target, AtomicFileOptions options)
    : m_final(options.replaceLinks ? target : followLinks(target)), m_options(options) {
    std::string pattern = temporaryStem(m_final) + "XXXXXX";
    m_file = FileHandle(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!m_file) {
        fail("cannot create a file in " + parentFolder(m_final), errno);
        return;
    }
    m_temporary = pattern;
}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::abandon(int error) {
    const std::string temporary = m_temporary; // discard() forgets it
    discard();
    return fail("cannot write " + temporary, error);
}

bool AtomicFile::fail(const std::string& what, int error) {
    m_error = what + ": " + errnoText(error);
    return false;
}

bool AtomicFile::write(const void* data, std::size_t size) {
    if (!m_file)
        return false;
    if (writeAll(m_file.fd(), data, size))
        return true;
    return abandon(errno);
}

bool AtomicFile::flush() {
    if (!m_file)
        return false;
    if (::fsync(m_file.fd()) == 0)
        return true;
    return abandon(errno);
}

bool AtomicFile::commit() {
    if (!m_file)
        return false;
    const mode_t mode = replacementMode(m_final, m_options);
    const std::string temporary = m_temporary; // discard() forgets it
    if (::fchmod(m_file.fd(), mode) != 0 || ::fsync(m_file.fd()) != 0 || !m_file.close())
        return abandon(errno);
    if (::rename(temporary.c_str(), m_final.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail("cannot rename " + temporary + " to " + m_final, error);
    }
    m_temporary.clear();
    syncFolder(parentFolder(m_final));
    return true;
}

void AtomicFile::discard() {
    m_file.close();
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

bool replaceFileContents(const std::string& target, std::string_view bytes, std::string* error,
                         AtomicFileOptions options) {
    AtomicFile file(target, options);
    if (file.write(bytes) && file.commit())
        return true;
    return setError(error, file.error());
}

bool replaceFileWithCopy(const std::string& source, const std::string& target, std::string* error,
                         AtomicFileOptions options) {
    FileHandle from = openForReading(source);
    if (!from)
        return setError(error, "cannot read " + source + ": " + errnoText(errno));
    AtomicFile file(target, options);
    if (!file.isOpen())
        return setError(error, file.error());
    if (!copyAll(from.fd(), file.fd())) {
        const int copyError = errno;
        file.discard();
        return setError(error, "cannot copy " + source + " to " + file.finalPath() + ": " +
                                   errnoText(copyError));
    }
    if (!file.commit())
        return setError(error, file.error());
    return true;
}

bool moveFileOver(const std::string& source, const std::string& target, std::string* error,
                  AtomicFileOptions options) {
    const std::string finalPath = options.replaceLinks ? target : followLinks(target);
    {
        FileHandle file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file)
            return setError(error, "cannot read " + source + ": " + errnoText(errno));
        // Flushed before the rename, or a crash could leave the new name on an empty file.
        if (::fchmod(file.fd(), replacementMode(finalPath, options)) != 0 ||
            ::fsync(file.fd()) != 0)
            return setError(error, "cannot write " + source + ": " + errnoText(errno));
    }
    if (::rename(source.c_str(), finalPath.c_str()) == 0) {
        syncFolder(parentFolder(finalPath));
        return true;
    }
    if (errno != EXDEV)
        return setError(error,
                        "cannot rename " + source + " to " + finalPath + ": " + errnoText(errno));
    // Another file system: the copy is made beside the target, where a rename is atomic.
    if (!replaceFileWithCopy(source, finalPath, error, options))
        return false;
    ::unlink(source.c_str());
    return true;
}

LinkOutcome linkOpenFileOver(int fd, const std::string& target, std::string* error,
                             AtomicFileOptions options) {
    const std::string finalPath = options.replaceLinks ? target : followLinks(target);
    const std::string openFile = "/proc/self/fd/" + std::to_string(fd);
    const std::string stem = temporaryStem(finalPath);
    std::string temporary;
    for (int attempt = 1;; ++attempt) {
        temporary = stem + randomSuffix();
        const int linked =
            ::linkat(AT_FDCWD, openFile.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW);
        if (linked == 0)
            break;
        // Whatever stands in the way of a link (EXDEV, ENOENT, EPERM, EACCES...), the copy
        // meets it again and names it, or gets through.
        if (errno != EEXIST || attempt == kLinkNameAttempts)
            return LinkOutcome::CannotLink;
    }
    // Flushed before the rename, or a crash could leave the new name on an empty file.
    if (::fchmod(fd, replacementMode(finalPath, options)) != 0 || ::fsync(fd) != 0) {
        setError(error, "cannot write " + temporary + ": " + errnoText(errno));
        ::unlink(temporary.c_str());
        return LinkOutcome::Failed;
    }
    if (::rename(temporary.c_str(), finalPath.c_str()) != 0) {
        setError(error,
                 "cannot rename " + temporary + " to " + finalPath + ": " + errnoText(errno));
        ::unlink(temporary.c_str());
        return LinkOutcome::Failed;
    }
    syncFolder(parentFolder(finalPath));
    return LinkOutcome::Placed;
}

#include "platform/NamedMutex.h"

#include "platform/Path.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime && *runtime == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string folder = runtime;
        if (folder.back() != '/')
            folder.push_back('/');
        return folder;
    }
    return tempFolder();
}

// Letters, digits, '-' and '.' stay; every other byte becomes "_XX" (hex), so different
// names never share a lock file and no name can reach outside the folder.
std::string lockFileName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string file = "orben-mutex-";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
        if (safe) {
            file.push_back(c);
        } else {
            file.push_back('_');
            file.push_back(hex[byte >> 4]);
            file.push_back(hex[byte & 0x0F]);
        }
    }
    return file + ".lock";
}

} // namespace

NamedMutex::NamedMutex(std::string_view name) {
    const std::string path = lockFolder() + lockFileName(name);
    m_lockFile = FileHandle(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!m_lockFile)
        m_lockFile = FileHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A lock file that cannot be opened at all cannot tell about another copy; the program
    // then runs as if it were the only one rather than refusing to start.
    if (!m_lockFile)
        return;
    int result;
    do {
        result = flock(m_lockFile.fd(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        m_alreadyExisted = errno == EWOULDBLOCK;
        m_lockFile.close();
    }
}

// The file stays: removing it could let two processes lock two different files.
NamedMutex::~NamedMutex() = default;

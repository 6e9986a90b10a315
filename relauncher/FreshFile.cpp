/*
 * Opens by descriptor first, because exclusive creation and mode 0600 must be set in open()
 * itself, then wraps it for stdio.
 */
#include "relauncher/FreshFile.h"

#include <fcntl.h>
#include <unistd.h>

std::FILE* createFreshFile(const std::string& path) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file)
        ::close(fd);
    return file;
}

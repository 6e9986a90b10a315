/*
 * Replaces a program file through a temporary copy in the target's own folder.
 * replaceFileAtomically settles the permissions first, then lets copyAll fill the copy, and
 * renames it only once writing, fchmod, fsync and close have all succeeded. Failures go through
 * fail(), which reads errno, so a saved value is put back before it is called.
 */
#include "relauncher/LauncherReplace.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kNewProgramMode = 0755;

bool fail(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

bool copyAll(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write() may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
    }
}

} // namespace

bool replaceFileAtomically(const std::string& source, const std::string& target,
                           std::string* error) {
    struct stat old {};
    // The mask drops the file type bits. A target with 0644 ends up as 0755, since 0444 >> 2 adds
    // 0111.
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : kNewProgramMode;
    // The file is a program: whoever may read it may also run it.
    mode |= (mode & 0444) >> 2;

    std::filesystem::path targetPath(target);
    std::filesystem::path folder = targetPath.parent_path();
    if (folder.empty())
        folder = ".";
    // rename() cannot cross file systems, so the copy must be in the target's folder.
    std::string temporary =
        (folder / ("." + targetPath.filename().string() + ".new-XXXXXX")).string();

    int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return fail(error, "cannot read " + source);
    int to = ::mkstemp(temporary.data());
    if (to < 0) {
        int saved = errno;
        ::close(from);
        errno = saved;
        return fail(error, "cannot create a file in " + folder.string());
    }

    // mkstemp creates the file with mode 0600, hence the fchmod.
    bool written = copyAll(from, to) && ::fchmod(to, mode) == 0 && ::fsync(to) == 0;
    int saved = errno;
    ::close(from);
    written = (::close(to) == 0) && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    if (written)
        saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return fail(error,
                written ? "cannot rename the new file to " + target : "cannot write " + temporary);
}

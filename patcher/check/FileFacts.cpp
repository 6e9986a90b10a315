/*
 * Ties a file's digest to one state of the file: its facts are taken by stat before and after the
 * reading and compared.
 */
#include "patcher/check/FileFacts.h"

#include "common/Md5.h"

#include <ctime>

#include <sys/stat.h>

namespace {

std::int64_t nanoseconds(const timespec& time) {
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

} // namespace

std::optional<FileFacts> factsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileFacts facts;
    facts.device = info.st_dev;
    facts.inode = info.st_ino;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.modifiedNs = nanoseconds(info.st_mtim);
    facts.changedNs = nanoseconds(info.st_ctim);
    return facts;
}

std::int64_t wallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

ReadDigest readDigestUnchanged(const std::string& path, const DigestReader& read) {
    const std::optional<FileFacts> before = factsOf(path);
    ReadDigest result;
    result.digest = read(path);
    // A file that was missing beforehand, or replaced during the reading, leaves `unchanged`
    // empty; the digest is returned all the same.
    if (before && factsOf(path) == before)
        result.unchanged = before;
    return result;
}

ReadDigest readDigestUnchanged(const std::string& path) {
    return readDigestUnchanged(path, [](const std::string& file) { return md5OfFile(file); });
}

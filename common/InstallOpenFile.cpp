/*
 * Installs an already open file over a target path, by linking where that works and by a digested
 * copy where it does not. In the copy, one loop hands each piece both to the digest and to the
 * staged AtomicFile, so the digest describes exactly the bytes that were staged. The commit comes
 * last, once that digest has matched.
 */
#include "common/InstallOpenFile.h"

#include "common/Md5.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

// Large enough to keep system calls rare when copying game files of many megabytes, small
// enough that each piece is digested while it is still in the processor's cache.
constexpr std::size_t kCopyBufferSize = 256 * 1024;

InstallOutcome failed(std::string* error, const std::string& what) {
    if (error)
        *error = what;
    return InstallOutcome::Failed;
}

} // namespace

// `expectedDigest` is compared on the copy path only; a link that succeeds relies on the caller
// having digested these bytes already. A link that fails outright ends the install, and only
// CannotLink leads on to the copy.
InstallOutcome installOpenFile(int fd, const std::string& expectedDigest, const std::string& target,
                               const AtomicFileOptions& options, std::string* error) {
    switch (linkOpenFileOver(fd, target, error, options)) {
    case LinkOutcome::Placed:
        return InstallOutcome::Installed;
    case LinkOutcome::Failed:
        return InstallOutcome::Failed;
    case LinkOutcome::CannotLink:
        break;
    }
    return installCopyOfOpenFile(fd, expectedDigest, target, options, error);
}

InstallOutcome installCopyOfOpenFile(int fd, const std::string& expectedDigest,
                                     const std::string& target, const AtomicFileOptions& options,
                                     std::string* error) {
    const std::string source = "the file to install as " + target;
    // The descriptor may still stand at the end of what was written, where the loop would read
    // nothing and digest an empty file.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return failed(error, "cannot read " + source + ": " + errnoText(errno));
    AtomicFile staged(target, options);
    if (!staged.isOpen())
        return failed(error, staged.error());
    std::vector<char> buffer(kCopyBufferSize);
    Md5 md5;
    while (true) {
        const long count = readSome(fd, buffer.data(), buffer.size());
        if (count < 0)
            return failed(error, "cannot read " + source + ": " + errnoText(errno));
        if (count == 0)
            break;
        md5.update(buffer.data(), static_cast<std::size_t>(count));
        if (!staged.write(buffer.data(), static_cast<std::size_t>(count)))
            return failed(error, staged.error());
    }
    const std::string digest = digestToHex(md5.finish());
    if (!digestsEqual(digest, expectedDigest)) {
        staged.discard();
        if (error)
            *error = source + " has the digest " + digest + ", not " + expectedDigest;
        return InstallOutcome::WrongDigest;
    }
    if (!staged.commit())
        return failed(error, staged.error());
    return InstallOutcome::Installed;
}

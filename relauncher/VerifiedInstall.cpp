#include "relauncher/VerifiedInstall.h"

#include "common/Md5.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;

InstallOutcome failed(std::string* error, const std::string& what) {
    if (error)
        *error = what;
    return InstallOutcome::Failed;
}

} // namespace

InstallOutcome installVerifiedCopy(const std::string& source, const std::string& target,
                                   const std::string& expectedDigest,
                                   const AtomicFileOptions& options, std::string* error) {
    const FileHandle in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    // From here on only the open file counts; its name has no further use.
    ::unlink(source.c_str());
    if (!in)
        return failed(error, "cannot read " + source + ": " + errnoText(openError));
    AtomicFile staged(target, options);
    if (!staged.isOpen())
        return failed(error, staged.error());
    std::vector<char> buffer(kCopyBufferSize);
    Md5 md5;
    while (true) {
        const long count = readSome(in.fd(), buffer.data(), buffer.size());
        if (count < 0)
            return failed(error, "cannot read " + source + ": " + errnoText(errno));
        if (count == 0)
            break;
        md5.update(buffer.data(), static_cast<std::size_t>(count));
        if (!staged.write(buffer.data(), static_cast<std::size_t>(count)))
            return failed(error, staged.error());
    }
    if (!digestsEqual(digestToHex(md5.finish()), expectedDigest)) {
        staged.discard();
        return InstallOutcome::WrongDigest;
    }
    if (!staged.commit())
        return failed(error, staged.error());
    return InstallOutcome::Installed;
}

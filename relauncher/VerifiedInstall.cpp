/*
 * Opens the source, removes its name and leaves digesting, copying and replacing to
 * installCopyOfOpenFile, which gets the open descriptor instead of a path.
 */
#include "relauncher/VerifiedInstall.h"

#include "platform/FileHandle.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

InstallOutcome installVerifiedCopy(const std::string& source, const std::string& target,
                                   const std::string& expectedDigest,
                                   const AtomicFileOptions& options, std::string* error) {
    const FileHandle in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Saved now, because unlink may overwrite errno before the message is built.
    const int openError = errno;
    // From here on only the open file counts; its name has no further use.
    ::unlink(source.c_str());
    if (!in) {
        if (error)
            *error = "cannot read " + source + ": " + errnoText(openError);
        return InstallOutcome::Failed;
    }
    return installCopyOfOpenFile(in.fd(), expectedDigest, target, options, error);
}

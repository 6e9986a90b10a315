/*
 * Turns the browser program built into the launcher into a file on disk and returns its path.
 * preparedNewsBrowser reads the embedded bytes and finds the folder, then hands both to
 * prepareNewsBrowserFile, which reuses a file with matching content or writes a new one. An empty
 * path means failure.
 */
#include "launcher/core/NewsBrowserCache.h"

#include "common/SignedStatement.h"
#include "launcher/core/EmbeddedResources.h"
#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "platform/PrivateFolder.h"

#include <optional>
#include <unistd.h>
#include <vector>

std::string prepareNewsBrowserFile(std::string_view bytes, const std::string& folder,
                                   std::string* problem) {
    const std::string digest = sha256Hex(bytes);
    const std::string path = folder + "news-" + digest;
    // The digest in the name is recomputed from the content, so a later start with the same bytes
    // returns here without writing.
    const std::optional<std::string> present = readFileContents(path);
    if (present && sha256Hex(*present) == digest)
        return path;
    // Missing, damaged or planted: written anew, whole or not at all, as a new file so that
    // it takes none of the old file's permissions.
    if (present)
        ::unlink(path.c_str());
    AtomicFileOptions options;
    options.newFileMode = 0700;
    options.executable = true;
    std::string error;
    if (!replaceFileContents(path, bytes, &error, options)) {
        if (problem)
            *problem = error;
        return {};
    }
    // A write reported as successful is still read back, because the returned path must hold
    // exactly the given bytes.
    const std::optional<std::string> written = readFileContents(path);
    if (!written || sha256Hex(*written) != digest) {
        if (problem)
            *problem = "the news browser in " + path + " does not read back as written";
        return {};
    }
    return path;
}

std::string preparedNewsBrowser(std::string* problem) {
    // The call without a buffer yields only the size; the second fills a buffer of that size.
    const long size = ReadResource(nullptr, kResourceNewsBrowser);
    if (size <= 0) {
        if (problem)
            *problem = "no news browser is built into the launcher";
        return {};
    }
    std::vector<char> bytes(static_cast<std::size_t>(size));
    ReadResource(bytes.data(), kResourceNewsBrowser);
    std::string warning;
    const std::string folder = privateTempFolder(&warning);
    // The warning reaches the caller only when there is no folder; one that comes with a usable
    // folder is dropped.
    if (folder.empty()) {
        if (problem)
            *problem = warning;
        return {};
    }
    return prepareNewsBrowserFile(std::string_view(bytes.data(), bytes.size()), folder, problem);
}

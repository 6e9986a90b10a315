/*
 * Runs download, unpacking and digest check in a row, each stage returning early with its own
 * failure kind. The package file links the first two stages and is deleted as soon as unpacking
 * has ended, so the digest check deals with the unpacked file alone.
 */
#include "common/FetchPackedFile.h"

#include "common/Md5.h"
#include "common/UnpackFirstEntry.h"

#include <utility>

#include <unistd.h>

namespace {

bool raised(const std::atomic<bool>* flag) {
    return flag && flag->load();
}

} // namespace

PackedFetchResult fetchPackedFile(const PackedFetchRequest& request) {
    PackedFetchResult result;
    result.download = downloadToFile(request.url, request.packageFile, request.download);
    if (result.download.ok() && raised(request.download.cancel)) {
        ::unlink(request.packageFile.c_str());
        result.download.failure = DownloadFailure::Cancelled;
        result.download.detail = "cancelled";
    }
    if (!result.download.ok()) {
        result.failure = PackedFetchFailure::Download;
        result.detail = result.download.detail;
        return result;
    }
    // A resumed download reports only the new bytes as received: 600 kept and 400 received make a
    // package of 1000.
    result.packageBytes = result.download.resumedFrom + result.download.received;

    if (request.onUnpacking)
        request.onUnpacking();
    UnpackAllowance mayHold;
    // Without a caller's check the allowance stays empty. Otherwise the package's size is added to
    // each question: a package of 1000 bytes with 500 unpacked asks for 1500.
    if (request.mayHold)
        mayHold = [&request, package = result.packageBytes](std::uint64_t unpacked) {
            return request.mayHold(package + unpacked);
        };
    UnpackResult unpacked = unpackFirstEntry(request.packageFile, request.unpackedFile,
                                             request.maxUnpackedBytes, mayHold);
    ::unlink(request.packageFile.c_str());
    if (!unpacked.ok) {
        result.failure = PackedFetchFailure::Unpack;
        result.detail = unpacked.error;
        return result;
    }
    // Stored before the comparison, so a Digest failure can still report what the file had.
    result.digest = unpacked.digest;
    result.file = std::move(unpacked.file);

    if (!request.expectedDigest.empty() && !digestsEqual(result.digest, request.expectedDigest)) {
        result.file.close();
        ::unlink(request.unpackedFile.c_str());
        result.failure = PackedFetchFailure::Digest;
        result.detail =
            "the unpacked file has the digest " + result.digest + ", not " + request.expectedDigest;
    }
    return result;
}

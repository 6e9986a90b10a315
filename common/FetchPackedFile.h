#pragma once

#include "common/Download.h"
#include "platform/FileHandle.h"

#include <cstdint>
#include <functional>
#include <string>

// The one "fetch a packed file" stage of the Patcher, its downloads ahead and the Relauncher:
// the package (a ZIP archive of one file) is downloaded through common/Download.h, its first
// entry unpacked through common/UnpackFirstEntry.h, the unpacked file's digest checked, and
// the package removed. The result names the stage that failed; callers turn it into their own
// log lines and messages.

enum class PackedFetchFailure {
    None,
    Download, // the download failed: `download` says how (a raised cancel flag included)
    Unpack,   // no readable archive, an entry beyond the cap, or no writable target: `detail`
    Digest,   // the unpacked file is not the expected one: `digest` is what it had
};

struct PackedFetchRequest {
    std::string url;
    // Where the package is received. With `download.resume` a part left there by an earlier
    // fetch is continued, and one whose transfer breaks is kept for the next.
    std::string packageFile;
    std::string unpackedFile;           // where the first entry goes (replaced, mode 0600)
    std::uint64_t maxUnpackedBytes = 0; // a larger entry fails as Unpack; 0: no cap
    // The MD5 the unpacked file must have, in either case; empty: not checked here.
    std::string expectedDigest;
    // Steps, progress, the cancel flag, the cap of the package, resume.
    DownloadCallbacks download;
    // The package arrived whole and unpacking starts.
    std::function<void()> onUnpacking;
    // Asked before each piece is unpacked whether the package and the unpacked file may hold
    // that many bytes on disk together; a no ends the fetch as a failed unpacking.
    std::function<bool(std::uint64_t heldBytes)> mayHold;
};

struct PackedFetchResult {
    PackedFetchFailure failure = PackedFetchFailure::None;
    DownloadResult download;        // the package's download
    std::string detail;             // what failed, for a log line
    std::string digest;             // MD5 of the unpacked file, lower-case hex
    std::uint64_t packageBytes = 0; // the package's size, kept bytes of a resumed one included
    // After success: the unpacked file, still open for reading. It holds the very bytes
    // `digest` was computed over, whatever has become of its name since.
    FileHandle file;

    bool ok() const { return failure == PackedFetchFailure::None; }
};

// Runs the stages in order and stops at the first that fails. A cancel flag raised once the
// package has arrived still ends the fetch, as a cancelled download, before it is unpacked.
// After success only the unpacked file is left; after a failure nothing is, apart from a
// resumable part the download keeps (see downloadToFile). The package is removed whatever
// became of the unpacking.
PackedFetchResult fetchPackedFile(const PackedFetchRequest& request);

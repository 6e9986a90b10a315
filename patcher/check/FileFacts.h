#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What tells one state of a file from another without reading it. Writing the file changes
// its change time (and nobody can set that one back), replacing it changes its inode, so a
// file whose facts are all as they were has not been touched since.
struct FileFacts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since 1970
    std::int64_t changedNs = 0;
    bool operator==(const FileFacts&) const = default;
};

// The facts of the plain file at `path` (links followed, as a read would); nothing for a
// missing file or anything but a plain file.
std::optional<FileFacts> factsOf(const std::string& path);

// The calendar time now, in nanoseconds since 1970, as file times are written.
std::int64_t wallClockNs();

// A file's digest, and the facts the file had from before the reading to after it when they
// stayed the same: only then does the digest belong to one state of the file, the one those
// facts tell.
struct ReadDigest {
    std::string digest;
    std::optional<FileFacts> unchanged;
};
// The one way a game file is read for its digest ahead of its use and proved unchanged:
// `read` gives the digest (md5OfFile, or a digest made ahead) and may throw.
using DigestReader = std::function<std::string(const std::string&)>;
ReadDigest readDigestUnchanged(const std::string& path, const DigestReader& read);
// The same reading the file itself (md5OfFile).
ReadDigest readDigestUnchanged(const std::string& path);

#pragma once

#include "platform/FileHandle.h"

#include <set>
#include <string>
#include <string_view>

#include <sys/types.h>

// How a replaced file's permissions are chosen. An existing target always keeps its own.
struct AtomicFileOptions {
    // For a target that does not exist yet; kUmaskMode means 0666 less the process's umask,
    // as a plain create would give.
    static constexpr mode_t kUmaskMode = static_cast<mode_t>(-1);
    mode_t newFileMode = kUmaskMode;
    // Program files: execute permission wherever read is allowed.
    bool executable = false;
    // A program's own records: a symbolic link under the target's name is replaced by the
    // file, never followed, so a link planted there cannot direct the write elsewhere.
    bool replaceLinks = false;
};

// A file that replaces `target` all at once or not at all. The bytes go to a hidden
// temporary file created exclusively (mode 0600) in the target's folder; commit() flushes
// it to disk, gives it the permissions above and renames it over the target, so readers,
// a crash or a full disk see the old file or the new one, never a mix. Without commit(),
// or when commit() fails, the target is untouched and the temporary file is gone. A target
// that is a symbolic link has the file it points to replaced, and the link is kept (unless
// the options say to replace links).
class AtomicFile {
public:
    explicit AtomicFile(const std::string& target, AtomicFileOptions options = {});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // False when the temporary file could not be created; error() says why.
    bool isOpen() const { return m_file.isOpen(); }
    int fd() const { return m_file.fd(); }
    const std::string& temporaryPath() const { return m_temporary; }
    // The file commit() replaces: the target, or what it links to.
    const std::string& finalPath() const { return m_final; }

    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Puts what was written on disk now, so that a commit() made later, on another thread
    // perhaps, has little left to do but rename. A failure discards the file, as commit's.
    bool flush();
    bool commit();
    void discard();

    // What failed, for a log line: "cannot write FILE: No space left on device".
    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& what, int error);
    // Discards the file after writing it failed with `error`.
    bool abandon(int error);

    std::string m_final;
    std::string m_temporary;
    AtomicFileOptions m_options;
    FileHandle m_file;
    std::string m_error;
};

// The permissions commit() gives to the replacing file of `path`.
mode_t replacementMode(const std::string& path, const AtomicFileOptions& options);

// Removes the temporary files an AtomicFile for `target` left behind when its process was
// killed before commit. Only for a target that no other process writes at the same time
// (the launcher, which only the self-updater replaces). Returns how many were removed.
int removeStaleTemporaries(const std::string& target);

// The same for many targets of one folder at once: removes, in `folder`, the temporary files
// of any of `names`, reading the folder only once. Returns how many were removed.
int removeStaleTemporariesIn(const std::string& folder, const std::set<std::string>& names);

// Resolves a symbolic link (also a chain of them) to the path it finally names; any other
// path comes back as it is.
std::string followLinks(const std::string& path);

// The three ways the suite puts a file in place; each leaves `target` either as it was or
// complete and flushed, and says what failed in `error`.

// `bytes` become the target's contents.
bool replaceFileContents(const std::string& target, std::string_view bytes,
                         std::string* error = nullptr, AtomicFileOptions options = {});

// A copy of `source` becomes the target; `source` stays.
bool replaceFileWithCopy(const std::string& source, const std::string& target,
                         std::string* error = nullptr, AtomicFileOptions options = {});

// `source` becomes the target and is gone: renamed when both lie on one file system, else
// copied beside the target first. On failure the source is kept.
bool moveFileOver(const std::string& source, const std::string& target,
                  std::string* error = nullptr, AtomicFileOptions options = {});

// How linkOpenFileOver ended.
enum class LinkOutcome {
    Placed,     // the open file is the target now
    CannotLink, // it cannot be linked beside the target: nothing changed, copy it instead
    Failed,     // it was linked but could not be put in place: nothing changed; see `error`
};

// The file open as `fd` becomes the target without a byte copied: the open file itself, not
// whatever its name holds by now, is linked under a hidden temporary name beside the target
// (through /proc/self/fd), flushed, given the permissions above and renamed over the target.
// Linking fails across file systems, without /proc, on file systems without hard links and
// for a file that no longer has a name; the caller then copies from `fd`.
LinkOutcome linkOpenFileOver(int fd, const std::string& target, std::string* error = nullptr,
                             AtomicFileOptions options = {});

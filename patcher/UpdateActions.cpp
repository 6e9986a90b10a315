#include "patcher/UpdateActions.h"

#include "common/HtmlLog.h"
#include "common/InstallOpenFile.h"
#include "common/Md5.h"
#include "patcher/FolderOps.h"
#include "patcher/PatcherTexts.h"
#include "patcher/delta/DeltaUpdate.h"
#include "patcher/fetch/DownloadUpdateFile.h"
#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kAppendBufferSize = 64 * 1024;

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Nothing when the file is missing or unreadable (held open, no permission): it is then
// fetched and the copy tells.
std::optional<std::string> digestIfReadable(EntryServices& run, const std::string& path) {
    if (!exists(path))
        return std::nullopt;
    try {
        return run.digestOf(path);
    } catch (const CException&) {
        return std::nullopt;
    }
}

bool hasDigest(EntryServices& run, const std::string& path, const std::string& digest) {
    const std::optional<std::string> local = digestIfReadable(run, path);
    return local && digestsEqual(*local, digest);
}

// A failed download ends the entry's action: after the download's own report, the log says
// that the update cannot go on (no box of its own).
// The checked file stays open in `received` for the action to install.
std::optional<FlowFailure> download(PatchSession& session, const ListEntry& entry,
                                    EntryServices& run, FileHandle& received) {
    DownloadRequest request = packedRequestFor(entry);
    request.receivedFile = &received;
    std::optional<FlowFailure> failure = DownloadUpdateFile(session, request, run);
    if (failure)
        failure->followUps.push_back(FlowFailure{kCannotContinueLogLine, {}});
    return failure;
}

std::optional<FlowFailure> installResult(PatchSession& session, const ListEntry& entry,
                                         EntryServices& run, const FileHandle& received) {
    std::string error;
    // Linked into place when the temporary folder shares the game's file system, otherwise
    // copied beside the target first: the game file is the old or the new one, never a mix.
    const std::string target = session.gamePath(entry.path, entry.name);
    const bool installed =
        installOpenFile(received.fd(), entry.md5, target, {}, &error) == InstallOutcome::Installed;
    run.gameFileChanged(target);
    std::remove(downloadResultFile(session, entry.name).c_str());
    if (installed)
        return std::nullopt;
    return FlowFailure{kInstallFailedLogLine, kGameFileUnreachableMessage, error};
}

// The piece is read from its start, wherever an earlier reading left it.
bool rewind(int fd) {
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// Reads exactly `size` bytes unless the file ends first; the count read, -1 on an error.
long readFully(int fd, char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        const long got = readSome(fd, buffer + have, size - have);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<long>(have);
}

// True when `file` holds exactly `oldFile` followed by the piece open as `piece`: what a run
// that ended between placing the extended file and deleting the old one leaves behind.
bool isAlreadyAppended(const std::string& file, const std::string& oldFile, int piece) {
    struct stat info {
    }, oldInfo{}, pieceInfo{};
    if (::stat(file.c_str(), &info) != 0 || ::stat(oldFile.c_str(), &oldInfo) != 0 ||
        ::fstat(piece, &pieceInfo) != 0 || info.st_size != oldInfo.st_size + pieceInfo.st_size)
        return false;
    FileHandle whole = openForReading(file);
    FileHandle first = openForReading(oldFile);
    if (!whole || !first || !rewind(piece))
        return false;
    std::vector<char> expected(kAppendBufferSize);
    std::vector<char> actual(kAppendBufferSize);
    for (const int part : {first.fd(), piece}) {
        for (;;) {
            const long count = readFully(part, expected.data(), expected.size());
            if (count <= 0)
                return count == 0;
            if (readFully(whole.fd(), actual.data(), static_cast<std::size_t>(count)) != count ||
                std::memcmp(expected.data(), actual.data(), static_cast<std::size_t>(count)) != 0)
                return false;
            if (static_cast<std::size_t>(count) < expected.size())
                break;
        }
    }
    return true;
}

// Writes the old file followed by the piece as a new file under `target` in one atomic step.
bool writeExtended(const std::string& oldFile, int piece, const std::string& target,
                   std::string& error) {
    FileHandle first = openForReading(oldFile);
    if (!first) {
        error = "cannot read " + oldFile + ": " + errnoText(errno);
        return false;
    }
    if (!rewind(piece)) {
        error = "cannot read the piece to append to " + oldFile + ": " + errnoText(errno);
        return false;
    }
    // The extended file keeps the old file's permissions, wherever it ends up.
    AtomicFileOptions options;
    options.newFileMode = replacementMode(oldFile, {});
    AtomicFile out(target, options);
    if (out.isOpen() && copyAll(first.fd(), out.fd()) && copyAll(piece, out.fd()) && out.commit())
        return true;
    error = out.error().empty() ? "cannot write " + target + ": " + errnoText(errno) : out.error();
    return false;
}

// The old file plus the piece becomes `name`, and only then is the old file deleted, so a
// run that ends at any moment leaves either the old file or the extended one, and the next
// run completes the step without adding the piece twice. When `name` is already taken by
// another file, the old file is extended under its own name. The piece is read from the open
// file that was checked.
bool extend(const std::string& oldFile, int piece, const std::string& newFile, std::string& error) {
    const bool sameFile = oldFile == newFile;
    struct stat info {};
    const bool newNameTaken = !sameFile && ::stat(newFile.c_str(), &info) == 0;
    if (newNameTaken && isAlreadyAppended(newFile, oldFile, piece)) {
        ::unlink(oldFile.c_str());
        return true;
    }
    const std::string& target = newNameTaken ? oldFile : newFile;
    if (!writeExtended(oldFile, piece, target, error))
        return false;
    if (target != oldFile)
        ::unlink(oldFile.c_str());
    return true;
}

} // namespace

namespace actions {

std::optional<FlowFailure> create(PatchSession& session, const ListEntry& entry,
                                  EntryServices& run) {
    const std::optional<std::string> local =
        digestIfReadable(run, session.gamePath(entry.path, entry.name));
    if (local && digestsEqual(*local, entry.md5)) {
        LogInfo("%s", kUpToDateLogLine);
        return std::nullopt;
    }
    if (local && updateFromDelta(session, entry, *local, run))
        return std::nullopt;
    FileHandle received;
    if (std::optional<FlowFailure> failure = download(session, entry, run, received))
        return failure;
    if (!entry.path.empty())
        EnsureFolderPath(session.gameFolder, entry.path);
    return installResult(session, entry, run, received);
}

std::optional<FlowFailure> replaceto(PatchSession& session, const ListEntry& entry,
                                     EntryServices& run) {
    if (hasDigest(run, session.gamePath(entry.path, entry.name), entry.md5)) {
        LogInfo("%s", kUpToDateLogLine);
        return std::nullopt;
    }
    FileHandle received;
    if (std::optional<FlowFailure> failure = download(session, entry, run, received))
        return failure;
    DeleteMatchingFiles(session.gamePath(entry.path, entry.old_name));
    return installResult(session, entry, run, received);
}

std::optional<FlowFailure> append(PatchSession& session, const ListEntry& entry,
                                  EntryServices& run) {
    const std::string oldFile = session.gamePath(entry.path, entry.old_name);
    if (!exists(oldFile)) {
        LogInfo("%s", kNothingToAppendLogLine);
        return std::nullopt;
    }
    FileHandle piece;
    if (std::optional<FlowFailure> failure = download(session, entry, run, piece))
        return failure;
    std::string error;
    const std::string newFile = session.gamePath(entry.path, entry.name);
    const bool appended = extend(oldFile, piece.fd(), newFile, error);
    run.gameFileChanged(newFile);
    run.gameFileChanged(oldFile); // extended under its own name when the new one is taken
    std::remove(downloadResultFile(session, entry.name).c_str());
    if (!appended)
        return FlowFailure{kAppendFailedLogLine, kGameFileUnreachableMessage, error};
    return std::nullopt;
}

} // namespace actions

DownloadRequest packedRequestFor(const ListEntry& entry) {
    DownloadRequest request;
    request.name = entry.name;
    request.path = entry.path;
    request.serverName = entry.serverName;
    request.serverPath = entry.serverPath;
    request.packed = true;
    request.digest = entry.md5;
    request.size = entry.size;
    request.maxBytes = maxPackedBytes(entry.size);
    request.maxUnpackedBytes = maxUnpackedBytes(entry.size);
    return request;
}

std::optional<FlowFailure> applyListEntry(PatchSession& session, const ListEntry& entry,
                                          EntryServices& run) {
    if (entry.action == "create")
        return actions::create(session, entry, run);
    if (entry.action == "replaceto")
        return actions::replaceto(session, entry, run);
    return actions::append(session, entry, run);
}

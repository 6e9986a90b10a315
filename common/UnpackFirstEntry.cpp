/*
 * Unpacks an archive's first entry piece by piece, hashing as it writes, and turns failures into a
 * result instead of an exception. The inner function throws; the outer one catches, closes the
 * file and removes what was created. For that clean-up, the open file and the flag that it was
 * created are passed out by reference.
 */
#include "common/UnpackFirstEntry.h"

#include "common/Md5.h"
#include "common/ZipReader.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The unpacked data goes to disk in pieces of this size; the fixed buffer keeps memory flat
// whatever the file size.
constexpr std::size_t kUnpackBufferSize = 64 * 1024;

[[noreturn]] void throwFileError(const std::string& what, const std::string& path) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    throw CFileException(path, error, what + path + ": " + errnoText(error));
}

std::string unpack(const std::string& archive, const std::string& target, std::uint64_t maxBytes,
                   const UnpackAllowance& mayHold, bool& created, FileHandle& out) {
    ZipReader reader(archive);
    // Done before the unlink, so if it throws, the old target is still untouched.
    reader.GoToFirstEntry();
    ::unlink(target.c_str());
    // If the name comes back after the unlink, even as a link, O_EXCL makes the open fail.
    out = FileHandle(
        ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        throwFileError("cannot create ", target);
    // Set only now: a file that someone else put there is not ours to delete.
    created = true;
    reader.OpenCurrentEntry();
    std::vector<char> buffer(kUnpackBufferSize);
    Md5 md5;
    std::size_t count = 0;
    std::uint64_t total = 0;
    do {
        count = reader.ReadCurrentEntry(buffer.data(), buffer.size());
        total += count;
        // Checked before writing: with a limit of 100000, the second full piece makes 131072 and
        // throws while 65536 bytes are on disk.
        if (maxBytes != 0 && total > maxBytes)
            throw CFileException(target, EFBIG,
                                 archive + " unpacks to more than " + std::to_string(maxBytes) +
                                     " bytes");
        if (mayHold && count > 0 && !mayHold(total))
            throw CFileException(target, ENOSPC,
                                 "no room was left for " + target + " beyond " +
                                     std::to_string(total - count) + " bytes");
        if (!writeAll(out.fd(), buffer.data(), count))
            throwFileError("cannot write ", target);
        md5.update(buffer.data(), count);
    } while (count == buffer.size());
    reader.Close(); // checks the CRC-32
    // Kept open: a write the system failed to complete shows when the file is flushed in
    // place, as a closing would show it.
    return digestToHex(md5.finish());
}

} // namespace

UnpackResult unpackFirstEntry(const std::string& archive, const std::string& target,
                              std::uint64_t maxBytes, const UnpackAllowance& mayHold) {
    UnpackResult result;
    bool created = false;
    try {
        result.digest = unpack(archive, target, maxBytes, mayHold, created, result.file);
        result.ok = true;
        return result;
    } catch (const CZipException& e) {
        // Caught ahead of CException so that the cause number reaches the message.
        result.error =
            archive + " is not a readable archive (cause " + std::to_string(e.cause()) + ")";
    } catch (const CException& e) {
        result.error = e.what();
    } catch (const std::bad_alloc&) {
        result.error = "out of memory while unpacking " + archive;
    }
    result.file.close();
    if (created)
        ::unlink(target.c_str());
    return result;
}

/*
 * Streams the first entry of an archive to disk in blocks of 1024 bytes. copyEntry reports each
 * failure by throwing, and unpackFirstEntry turns the exceptions it catches into false and a text,
 * then deletes whatever was written.
 */
#include "relauncher/PackageUnpack.h"

#include "common/ZipReader.h"
#include "relauncher/FreshFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kReadSize = 1024;

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file)
            std::fclose(file);
    }
};

void copyEntry(const std::string& packagePath, const std::string& targetPath) {
    ZipReader reader(packagePath);
    reader.GoToFirstEntry();
    // The unique_ptr closes the file if a later step throws.
    std::unique_ptr<std::FILE, FileCloser> target(createFreshFile(targetPath));
    if (!target)
        throw CFileException(targetPath, errno, "cannot create " + targetPath);
    reader.OpenCurrentEntry();
    char buffer[kReadSize];
    std::size_t delivered = 0;
    // A block that is not full ends the loop: 2500 bytes come as 1024, 1024 and 452. An entry of
    // exactly 2048 needs a third read that delivers 0, which the fwrite test skips.
    do {
        delivered = reader.ReadCurrentEntry(buffer, sizeof buffer);
        if (delivered > 0 && std::fwrite(buffer, 1, delivered, target.get()) != delivered)
            throw CFileException(targetPath, errno, "cannot write " + targetPath);
    } while (delivered == sizeof buffer);
    reader.Close(); // checks the CRC-32
    // Buffered bytes may reach the disk only here, so the result counts. release() keeps the
    // deleter from closing the file twice.
    if (std::fclose(target.release()) != 0)
        throw CFileException(targetPath, errno, "cannot write " + targetPath);
}

} // namespace

bool unpackFirstEntry(const std::string& packagePath, const std::string& targetPath,
                      std::string* error) {
    try {
        copyEntry(packagePath, targetPath);
        return true;
    } catch (const CZipException& e) {
        if (error)
            *error = "not a readable archive (cause " + std::to_string(e.cause()) + ")";
    } catch (const CFileException& e) {
        if (error)
            *error = e.what() + std::string(": ") + std::strerror(e.error());
    } catch (const CException& e) {
        if (error)
            *error = e.what();
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "out of memory";
    }
    std::remove(targetPath.c_str());
    return false;
}

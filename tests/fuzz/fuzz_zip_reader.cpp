// Feeds arbitrary files to the ZIP reader in the calling order of its users.
#include "common/ZipReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The reader takes a path: an in-memory file named through /proc keeps each input off the
// disk, which matters at thousands of inputs a second.
int scratchFile() {
    static const int fd = [] {
        const int created = memfd_create("fuzz_zip_reader", MFD_CLOEXEC);
        if (created < 0)
            std::abort();
        return created;
    }();
    return fd;
}

const std::string& scratchPath() {
    static const std::string path = "/proc/self/fd/" + std::to_string(scratchFile());
    return path;
}

void writeScratch(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(scratchFile(), 0) != 0)
        std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t got =
            pwrite(scratchFile(), data + written, size - written, static_cast<off_t>(written));
        if (got <= 0)
            std::abort();
        written += static_cast<std::size_t>(got);
    }
}

// Enough to run every path; a declared size of gigabytes must not make one input slow.
constexpr std::size_t kOutputLimit = 16u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeScratch(data, size);
    try {
        ZipReader reader(scratchPath());
        reader.GoToFirstEntry();
        reader.OpenCurrentEntry();
        char buffer[1024];
        std::size_t total = 0;
        std::size_t got;
        while ((got = reader.ReadCurrentEntry(buffer, sizeof buffer)) == sizeof buffer &&
               total < kOutputLimit)
            total += got;
        reader.Close();
    } catch (const CException&) {
        // Every failure of the reader is one of these.
    }
    return 0;
}

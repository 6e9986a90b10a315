#include "tools/publish/DeltaWriter.h"

#include "common/DeltaIndex.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/PublishedFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <zstd.h>
#include <zstd_errors.h>

namespace {

// Above this the patches hardly shrink while publishing takes several times longer.
constexpr int kDeltaCompressionLevel = 9;

struct ContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw PublishError("cannot read " + path.string() + ": " + std::strerror(errno));
    return bytes;
}

// The smallest window that holds the reference and the new file together, so that the
// patch may refer to any byte of the old file from any byte of the new one.
int windowLogFor(std::uint64_t bytes) {
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while (log < kDeltaWindowLogMax && (std::uint64_t{1} << log) < bytes)
        ++log;
    return log;
}

void setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
    const std::size_t code = ZSTD_CCtx_setParameter(context, parameter, value);
    if (ZSTD_isError(code))
        throw PublishError(std::string("cannot set up the delta compressor: ") +
                           ZSTD_getErrorName(code));
}

} // namespace

std::optional<std::uint64_t> writeDelta(const std::filesystem::path& oldFile,
                                        const std::filesystem::path& newFile,
                                        std::uint64_t limitBytes,
                                        const std::filesystem::path& deltaFile) {
    std::error_code error;
    const std::uint64_t oldSize = std::filesystem::file_size(oldFile, error);
    const std::uint64_t newSize = error ? 0 : std::filesystem::file_size(newFile, error);
    if (error)
        throw PublishError("cannot read " + oldFile.string() + " or " + newFile.string() + ": " +
                           error.message());
    if (oldSize + newSize > kMaxDeltaPairBytes || limitBytes == 0)
        return std::nullopt;
    const std::string oldBytes = readWhole(oldFile);
    const std::string newBytes = readWhole(newFile);

    std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    if (!context)
        throw PublishError("cannot set up the delta compressor: out of memory");
    setParameter(context.get(), ZSTD_c_compressionLevel, kDeltaCompressionLevel);
    setParameter(context.get(), ZSTD_c_windowLog, windowLogFor(oldSize + newSize));
    setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    // A damaged delta then fails while it is decoded, before its result is even digested.
    setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    const std::size_t referenced =
        ZSTD_CCtx_refPrefix(context.get(), oldBytes.data(), oldBytes.size());
    if (ZSTD_isError(referenced))
        throw PublishError(std::string("cannot set up the delta compressor: ") +
                           ZSTD_getErrorName(referenced));

    // A patch that does not fit below the limit fails with "destination too small" on the
    // way, which costs less than compressing it whole.
    std::string delta(static_cast<std::size_t>(limitBytes - 1), '\0');
    const std::size_t size =
        ZSTD_compress2(context.get(), delta.data(), delta.size(), newBytes.data(), newBytes.size());
    if (ZSTD_isError(size)) {
        if (ZSTD_getErrorCode(size) == ZSTD_error_dstSize_tooSmall)
            return std::nullopt;
        throw PublishError("cannot make the delta of " + newFile.string() + ": " +
                           ZSTD_getErrorName(size));
    }
    writeFileAtomically(deltaFile, std::string_view(delta.data(), size));
    return size;
}

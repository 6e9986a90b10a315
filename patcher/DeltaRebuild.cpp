#include "patcher/DeltaRebuild.h"

#include "common/DeltaIndex.h"
#include "common/Md5.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <zstd.h>

namespace {

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// A delta whose frame says it makes at most this much is decoded in one step, straight into
// memory mapped for it at once: no window of the decoder's own, no copy out of it, and no
// page faults one page at a time (costly on virtual machines). A larger one streams through
// a small buffer.
constexpr std::uint64_t kWholeDecodeBytes = 64ull * 1024 * 1024;

// Memory mapped at once, read-only from a file or writable and anonymous; unmapped at the end.
class Mapping {
public:
    // The file at `path`, which may hold at most `maxBytes`.
    bool mapFile(const std::string& path, std::uint64_t maxBytes, const char* tooLarge,
                 std::string& error) {
        FileHandle file = openForReading(path);
        struct stat info {};
        if (!file || ::fstat(file.fd(), &info) != 0) {
            error = "cannot read " + path + ": " + errnoText(errno);
            return false;
        }
        if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
            error = path + tooLarge;
            return false;
        }
        return map(static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.fd(), path,
                   error);
    }
    bool mapMemory(std::size_t size, std::string& error) {
        return map(size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, "memory", error);
    }
    ~Mapping() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    bool map(std::size_t size, int protection, int flags, int fd, const std::string& what,
             std::string& error) {
        m_size = size;
        if (size == 0)
            return true;
        void* data = ::mmap(nullptr, size, protection, flags | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED) {
            error = "cannot map " + what + ": " + errnoText(errno);
            return false;
        }
        m_data = data;
        return true;
    }

    void* m_data = nullptr;
    std::size_t m_size = 0;
};

std::string zstdText(std::size_t code) {
    return ZSTD_getErrorName(code);
}

// Where the decoded bytes go: digested, bounded and written beside the target.
struct Output {
    AtomicFile& file;
    std::uint64_t maxBytes;
    Md5 md5;
    std::uint64_t written = 0;

    bool take(const ZSTD_outBuffer& output, std::string& error) {
        written += output.pos;
        if (written > maxBytes) {
            error = "the delta makes a file larger than the update list allows";
            return false;
        }
        md5.update(output.dst, output.pos);
        if (!file.write(output.dst, output.pos)) {
            error = file.error();
            return false;
        }
        return true;
    }
};

// One step of the decoder; `pending` is what it still wants, 0 once the frame is complete.
bool decodeStep(ZSTD_DCtx* decoder, ZSTD_inBuffer& input, std::vector<char>& buffer, Output& out,
                std::size_t& pending, std::string& error) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    pending = ZSTD_decompressStream(decoder, &output, &input);
    if (ZSTD_isError(pending)) {
        error = "the delta cannot be decoded: " + zstdText(pending);
        return false;
    }
    if (input.size == 0 && output.pos == 0 && pending != 0) {
        error = "the delta is cut off";
        return false;
    }
    return out.take(output, error);
}

// Decodes the whole delta, exactly one frame, into `out` through a small buffer.
bool decodeStream(ZSTD_DCtx* decoder, const Mapping& delta, Output& out, std::string& error) {
    std::vector<char> outBuffer(ZSTD_DStreamOutSize());
    std::size_t pending = 1;
    ZSTD_inBuffer input{delta.data(), delta.size(), 0};
    while (input.pos < input.size) {
        if (pending == 0) {
            error = "the delta has data after its end";
            return false;
        }
        if (!decodeStep(decoder, input, outBuffer, out, pending, error))
            return false;
    }
    // The end of the frame may still be inside the decoder.
    while (pending != 0) {
        ZSTD_inBuffer end{nullptr, 0, 0};
        if (!decodeStep(decoder, end, outBuffer, out, pending, error))
            return false;
    }
    return true;
}

// The frame's declared size, when the delta is one frame that declares one small enough to
// decode whole; 0 otherwise.
std::uint64_t wholeDecodeSize(const Mapping& delta) {
    if (delta.size() == 0 ||
        ZSTD_findFrameCompressedSize(delta.data(), delta.size()) != delta.size())
        return 0;
    const unsigned long long size = ZSTD_getFrameContentSize(delta.data(), delta.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size == 0 ||
        size > kWholeDecodeBytes)
        return 0;
    return size;
}

// Decodes the one frame of `delta`, which declares `size` bytes, in one step.
bool decodeWhole(ZSTD_DCtx* decoder, const Mapping& delta, std::uint64_t size, Output& out,
                 std::string& error) {
    if (size > out.maxBytes) {
        error = "the delta makes a file larger than the update list allows";
        return false;
    }
    Mapping result;
    if (!result.mapMemory(static_cast<std::size_t>(size), error))
        return false;
    const std::size_t made =
        ZSTD_decompressDCtx(decoder, result.data(), result.size(), delta.data(), delta.size());
    if (ZSTD_isError(made)) {
        error = "the delta cannot be decoded: " + zstdText(made);
        return false;
    }
    if (made != size) {
        error = "the delta is cut off";
        return false;
    }
    return out.take(ZSTD_outBuffer{result.data(), made, made}, error);
}

} // namespace

bool rebuildFromDeltaInto(const std::string& oldFile, const std::string& deltaFile, AtomicFile& out,
                          const std::string& expectedDigest, std::uint64_t maxBytes,
                          std::string& error) {
    auto fail = [&out] {
        out.discard();
        return false;
    };
    Mapping old;
    if (!old.mapFile(oldFile, kMaxDeltaPairBytes, " is too large to rebuild from a delta", error))
        return fail();
    // A delta is never larger than the packed file the list allows.
    Mapping delta;
    if (!delta.mapFile(deltaFile, kMaxDeltaPairBytes, " is too large for a delta", error))
        return fail();
    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder) {
        error = "out of memory for the delta decoder";
        return fail();
    }
    const std::size_t bounded =
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kDeltaWindowLogMax);
    const std::size_t referenced = ZSTD_DCtx_refPrefix(decoder.get(), old.data(), old.size());
    if (ZSTD_isError(bounded) || ZSTD_isError(referenced)) {
        error = "cannot set up the delta decoder: " +
                zstdText(ZSTD_isError(bounded) ? bounded : referenced);
        return fail();
    }
    if (!out.isOpen()) {
        error = out.error();
        return fail();
    }
    Output output{out, maxBytes, Md5(), 0};
    const std::uint64_t wholeSize = wholeDecodeSize(delta);
    if (wholeSize > 0 ? !decodeWhole(decoder.get(), delta, wholeSize, output, error)
                      : !decodeStream(decoder.get(), delta, output, error))
        return fail();
    const std::string digest = digestToHex(output.md5.finish());
    if (!digestsEqual(digest, expectedDigest)) {
        error = "the rebuilt file has the digest " + digest + ", not " + expectedDigest;
        return fail();
    }
    return true;
}

bool rebuildFromDelta(const std::string& oldFile, const std::string& deltaFile,
                      const std::string& target, const std::string& expectedDigest,
                      std::uint64_t maxBytes, std::string& error) {
    AtomicFile out(target);
    if (!rebuildFromDeltaInto(oldFile, deltaFile, out, expectedDigest, maxBytes, error))
        return false;
    if (!out.commit()) {
        error = out.error();
        return false;
    }
    return true;
}

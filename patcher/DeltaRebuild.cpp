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

// The old file, mapped read-only for the decoder to refer to.
class MappedFile {
public:
    bool open(const std::string& path, std::string& error) {
        FileHandle file = openForReading(path);
        struct stat info {};
        if (!file || ::fstat(file.fd(), &info) != 0) {
            error = "cannot read " + path + ": " + errnoText(errno);
            return false;
        }
        m_size = static_cast<std::size_t>(info.st_size);
        if (static_cast<std::uint64_t>(info.st_size) > kMaxDeltaPairBytes) {
            error = path + " is too large to rebuild from a delta";
            return false;
        }
        if (m_size == 0)
            return true;
        void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
        if (data == MAP_FAILED) {
            error = "cannot map " + path + ": " + errnoText(errno);
            return false;
        }
        m_data = data;
        return true;
    }
    ~MappedFile() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    const void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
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

// Decodes the whole delta, exactly one frame, into `out`.
bool decode(ZSTD_DCtx* decoder, int deltaFd, Output& out, std::string& error) {
    std::vector<char> inBuffer(ZSTD_DStreamInSize());
    std::vector<char> outBuffer(ZSTD_DStreamOutSize());
    std::size_t pending = 1;
    for (;;) {
        const long got = readSome(deltaFd, inBuffer.data(), inBuffer.size());
        if (got < 0) {
            error = "cannot read the delta: " + errnoText(errno);
            return false;
        }
        if (got == 0)
            break;
        ZSTD_inBuffer input{inBuffer.data(), static_cast<std::size_t>(got), 0};
        while (input.pos < input.size) {
            if (pending == 0) {
                error = "the delta has data after its end";
                return false;
            }
            if (!decodeStep(decoder, input, outBuffer, out, pending, error))
                return false;
        }
    }
    // The end of the frame may still be inside the decoder.
    while (pending != 0) {
        ZSTD_inBuffer input{nullptr, 0, 0};
        if (!decodeStep(decoder, input, outBuffer, out, pending, error))
            return false;
    }
    return true;
}

} // namespace

bool rebuildFromDelta(const std::string& oldFile, const std::string& deltaFile,
                      const std::string& target, const std::string& expectedDigest,
                      std::uint64_t maxBytes, std::string& error) {
    MappedFile old;
    if (!old.open(oldFile, error))
        return false;
    FileHandle delta = openForReading(deltaFile);
    if (!delta) {
        error = "cannot read " + deltaFile + ": " + errnoText(errno);
        return false;
    }
    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder(ZSTD_createDCtx());
    if (!decoder) {
        error = "out of memory for the delta decoder";
        return false;
    }
    const std::size_t bounded =
        ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, kDeltaWindowLogMax);
    const std::size_t referenced = ZSTD_DCtx_refPrefix(decoder.get(), old.data(), old.size());
    if (ZSTD_isError(bounded) || ZSTD_isError(referenced)) {
        error = "cannot set up the delta decoder: " +
                zstdText(ZSTD_isError(bounded) ? bounded : referenced);
        return false;
    }

    AtomicFile out(target);
    if (!out.isOpen()) {
        error = out.error();
        return false;
    }
    Output output{out, maxBytes, Md5(), 0};
    if (!decode(decoder.get(), delta.fd(), output, error)) {
        out.discard();
        return false;
    }
    const std::string digest = digestToHex(output.md5.finish());
    if (!digestsEqual(digest, expectedDigest)) {
        out.discard();
        error = "the rebuilt file has the digest " + digest + ", not " + expectedDigest;
        return false;
    }
    if (!out.commit()) {
        error = out.error();
        return false;
    }
    return true;
}

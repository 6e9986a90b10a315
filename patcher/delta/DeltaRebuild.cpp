#include "patcher/delta/DeltaRebuild.h"

#include "common/DeltaIndex.h"
#include "common/Md5.h"
#include "platform/AtomicFile.h"
#include "platform/FileHandle.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <zstd.h>

namespace {

struct DecoderFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// Decoders are kept for the next rebuild: a decoder's window, once grown to a file's size,
// is then used again instead of being mapped and faulted in afresh, page by page, which
// costs more than the decoding itself. One grown beyond this is not kept.
constexpr std::size_t kKeptDecoderBytes = 32 * 1024 * 1024;
// One for each rebuild that may run at once, and one for the worker's own.
constexpr std::size_t kKeptDecoders = 4;

using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderFree>;

class DecoderPool {
public:
    Decoder take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                Decoder decoder = std::move(m_idle.back());
                m_idle.pop_back();
                ZSTD_DCtx_reset(decoder.get(), ZSTD_reset_session_and_parameters);
                return decoder;
            }
        }
        return Decoder(ZSTD_createDCtx());
    }
    void give(Decoder decoder) {
        if (!decoder || ZSTD_sizeof_DCtx(decoder.get()) > kKeptDecoderBytes)
            return;
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < kKeptDecoders)
            m_idle.push_back(std::move(decoder));
    }

private:
    std::mutex m_mutex;
    std::vector<Decoder> m_idle;
};

DecoderPool& decoders() {
    static DecoderPool pool;
    return pool;
}

// A decoder from the pool, given back when done.
class PooledDecoder {
public:
    PooledDecoder() : m_decoder(decoders().take()) {}
    ~PooledDecoder() { decoders().give(std::move(m_decoder)); }
    PooledDecoder(const PooledDecoder&) = delete;
    PooledDecoder& operator=(const PooledDecoder&) = delete;
    ZSTD_DCtx* get() const { return m_decoder.get(); }

private:
    Decoder m_decoder;
};

// A file mapped read-only and read in at once; unmapped at the end.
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
        m_size = static_cast<std::size_t>(info.st_size);
        if (m_size == 0)
            return true;
        void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd(), 0);
        if (data == MAP_FAILED) {
            error = "cannot map " + path + ": " + errnoText(errno);
            return false;
        }
        m_data = data;
        return true;
    }
    ~Mapping() {
        if (m_data)
            ::munmap(m_data, m_size);
    }
    void* data() const { return m_data; }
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
    std::stop_token stop;
    Md5 md5;
    std::uint64_t written = 0;

    bool take(const ZSTD_outBuffer& output, std::string& error) {
        if (stop.stop_requested()) {
            error = "the rebuild was stopped";
            return false;
        }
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

// Decodes the whole delta, exactly one frame, into `out` through a small buffer: each piece
// is digested and written while it is still in the processor's cache.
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

} // namespace

bool rebuildFromDeltaInto(const std::string& oldFile, const std::string& deltaFile, AtomicFile& out,
                          const std::string& expectedDigest, std::uint64_t maxBytes,
                          std::string& error, std::stop_token stop) {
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
    const PooledDecoder decoder;
    if (!decoder.get()) {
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
    Output output{out, maxBytes, std::move(stop), Md5(), 0};
    if (!decodeStream(decoder.get(), delta, output, error))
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
                      std::uint64_t maxBytes, std::string& error, std::stop_token stop) {
    AtomicFile out(target);
    if (!rebuildFromDeltaInto(oldFile, deltaFile, out, expectedDigest, maxBytes, error,
                              std::move(stop)))
        return false;
    if (!out.commit()) {
        error = out.error();
        return false;
    }
    return true;
}

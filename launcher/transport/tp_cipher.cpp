// Decoders and encoders between a connection's raw buffers (erb, ewb) and its plain buffers
// (rb, wb): Blowfish records, Rijndael records and the plain pass-through.

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "launcher/transport/tp_internal.h"

namespace {

// Bounds on the work of one call. A Rijndael payload of 8160 bytes pads to 8176, which is also the
// largest multiple of 16 within kAesMaxPadded, so a deciphered record fits the scratch area of
// TP_SCRATCH_SIZE (8192) bytes.
enum {
    kPlainChunk = 8192,
    kAesMaxPayload = 8160,
    kAesMaxPadded = 8184,
};

// Returns a signed value so that the decoder can recognise a length with the top bit set as
// negative and refuse it.
std::int32_t loadBe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::int32_t>(std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 |
                                     std::uint32_t(u[2]) << 8 | std::uint32_t(u[3]));
}

void storeBe32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// Payload bytes to put in the next record: at most maxPayload, and fewer only when even an
// empty raw buffer could never take the whole record (a small write buffer), so that the
// connection cannot stall.
int recordPayload(const tp_conn_rec* c, int maxPayload, int block) {
    int n = tp__iobuf_used(&c->wb);
    if (n > maxPayload) {
        n = maxPayload;
    }
    // The largest payload whose record fits an empty ewb. With cap = 100 and block = 8 it is 87:
    // the record takes 80 + 8 + 8 = 96 bytes, while 88 payload bytes would need 104. A record that
    // is merely too big for the space free right now is not cut; the encoder waits for that space.
    const int fits = ((c->ewb.cap - 8 - block) / block) * block + block - 1;
    if ((n / block) * block + block + 8 > c->ewb.cap && fits >= 0 && n > fits) {
        n = fits;
    }
    return n;
}

// Any other key length gives null, which reaches the caller of the encoder or decoder as
// TP_ENOENGINE.
const EVP_CIPHER* aesFor(int keyLen) {
    switch (keyLen) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        return nullptr;
    }
}

// Makes the AES context of one direction on its first record.
EVP_CIPHER_CTX* aesContext(tp_conn_rec* c, bool encrypt) {
    // A reference to the connection's own pointer, so the assignment further down keeps the
    // context for later records. It is assigned only after the set-up succeeded; until then the
    // slot stays null.
    void*& slot = encrypt ? c->aesEncoder : c->aesDecoder;
    if (slot != nullptr) {
        return static_cast<EVP_CIPHER_CTX*>(slot);
    }
    const EVP_CIPHER* cipher = aesFor(c->secretKeyLen);
    EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
    if (ctx == nullptr) {
        return nullptr;
    }
    const unsigned char* key = encrypt ? c->encoderKey : c->decoderKey;
    // Padding is switched off because the record carries its own zero padding and payload length.
    // With it on, OpenSSL would hold back the last block when deciphering, and aesRun would see
    // too short an output.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    slot = ctx;
    if (encrypt) {
        c->encoderReady = 1;
        tp__log_note("Note:10013 init rijndael encoder on fd:%d\n", c->fd);
    } else {
        c->decoderReady = 1;
        tp__log_note("Note:10012 init rijindael decoder on fd:%d\n", c->fd);
    }
    return ctx;
}

// Handles a whole number of 16-byte blocks, so one update call yields the full output and no final
// call is needed. ECB carries nothing from block to block, which lets the same context go on to
// the next record.
bool aesRun(EVP_CIPHER_CTX* ctx, const unsigned char* in, int len, unsigned char* out) {
    int outLen = 0;
    return EVP_CipherUpdate(ctx, out, &outLen, in, len) == 1 && outLen == len;
}

} // namespace

// Moves the smallest of three amounts: the free space in rb, the chunk limit and what erb holds.
// With 3000 bytes free and 5000 waiting, 3000 move and 2000 stay for a later call; zero is not an
// error.
int tp__decoder_plain(tp_conn_rec* c) {
    int n = tp__iobuf_free(&c->rb);
    if (n > kPlainChunk) {
        n = kPlainChunk;
    }
    if (n > tp__iobuf_used(&c->erb)) {
        n = tp__iobuf_used(&c->erb);
    }
    if (n > 0) {
        tp__iobuf_append(&c->rb, tp__iobuf_front(&c->erb), n);
        tp__iobuf_consume(&c->erb, n);
    }
    return TP_OK;
}

// The mirror image of tp__decoder_plain: what does not fit into ewb stays in wb.
int tp__encoder_plain(tp_conn_rec* c) {
    int n = tp__iobuf_used(&c->wb);
    if (n > kPlainChunk) {
        n = kPlainChunk;
    }
    if (n > tp__iobuf_free(&c->ewb)) {
        n = tp__iobuf_free(&c->ewb);
    }
    if (n > 0) {
        tp__iobuf_append(&c->ewb, tp__iobuf_front(&c->wb), n);
        tp__iobuf_consume(&c->wb, n);
    }
    return TP_OK;
}

namespace {

// Runs the key schedule on the first record only, as it costs hundreds of block operations.
// encoderKey and secretKeyLen must therefore be in place before anything is encoded.
void initBlowfishEncoder(tp_conn_rec* c) {
    if (!c->encoderReady) {
        tp_blowfish_init(&c->bfEncoder, c->encoderKey, c->secretKeyLen);
        c->encoderReady = 1;
        tp__log_note("Note:10011 init blowfish encoder on fd:%d\n", c->fd);
    }
}

void initBlowfishDecoder(tp_conn_rec* c) {
    if (!c->decoderReady) {
        tp_blowfish_init(&c->bfDecoder, c->decoderKey, c->secretKeyLen);
        c->decoderReady = 1;
        tp__log_note("Note:10010 init blowfish decoder on fd:%d\n", c->fd);
    }
}

// One record of compressed payload: room for the largest piece is checked before the
// deflate stream moves on, so that a full raw buffer never loses compressed bytes.
int encodeCompressed(tp_conn_rec* c) {
    int n = tp__iobuf_used(&c->wb);
    if (n > TP__COMPRESS_CHUNK) {
        n = TP__COMPRESS_CHUNK;
    }
    // Sized for a full scratch area of compressed output: 8192 bytes pad to 8200, plus the 8-byte
    // header makes 8208.
    const int worst = tp_bf_padded_length(TP_SCRATCH_SIZE) + TP_BF_RECORD_HEADER;
    char* out = tp__iobuf_reserve(&c->ewb, worst);
    if (out == nullptr) {
        return TP_OK;
    }
    initBlowfishEncoder(c);
    char* packed = tp__g.scratch[0];
    const int m = tp__compress_piece(c, tp__iobuf_front(&c->wb), n, packed, TP_SCRATCH_SIZE);
    if (m < 0) {
        return m;
    }
    const int written = tp_bf_record_encode(&c->bfEncoder, packed, m, out, worst);
    if (written < 0) {
        return written;
    }
    tp__iobuf_consume(&c->wb, n);
    tp__iobuf_commit(&c->ewb, written);
    return TP_OK;
}

// Handles one record that tp__decoder_blowfish has already found complete: decipher into scratch,
// then inflate into rb. total is its whole size and n its compressed payload length.
int decodeCompressed(tp_conn_rec* c, int total, int n) {
    if (n > TP_SCRATCH_SIZE) {
        return TP_EPROTOTOOLONG;
    }
    // The inflated size is not known in advance, so room for the largest piece is demanded before
    // anything is touched. Until then the record stays in erb and a later call starts on it
    // afresh.
    if (tp__iobuf_free(&c->rb) < TP__INFLATE_MAX) {
        return TP_OK;
    }
    initBlowfishDecoder(c);
    char* packed = tp__g.scratch[1];
    const int rc = tp_bf_record_decode(&c->bfDecoder, tp__iobuf_front(&c->erb), total, packed,
                                       TP_SCRATCH_SIZE, &n);
    if (rc < 0) {
        return rc;
    }
    char* out = tp__iobuf_reserve(&c->rb, TP__INFLATE_MAX);
    const int plain = tp__inflate_piece(c, packed, n, out, TP__INFLATE_MAX);
    if (plain < 0) {
        return plain;
    }
    // Both buffers change only after deciphering and inflating have succeeded; a failure above
    // leaves the record in erb.
    tp__iobuf_commit(&c->rb, plain);
    tp__iobuf_consume(&c->erb, total);
    return TP_OK;
}

} // namespace

// Builds at most one record per call. It does not test for an empty wb: n is then 0 and a 16-byte
// record without payload is queued.
int tp__encoder_blowfish(tp_conn_rec* c) {
    if (c->compress) {
        return encodeCompressed(c);
    }
    const int n = recordPayload(c, TP_BF_MAX_PAYLOAD, 8);
    const int total = tp_bf_padded_length(n) + TP_BF_RECORD_HEADER;
    char* out = tp__iobuf_reserve(&c->ewb, total);
    if (out == nullptr) {
        return TP_OK; // built in a later pass, when the raw buffer has drained
    }
    initBlowfishEncoder(c);
    const int written = tp_bf_record_encode(&c->bfEncoder, tp__iobuf_front(&c->wb), n, out, total);
    if (written < 0) {
        return written;
    }
    // The input is dropped only now because the encoder reads straight from the front of wb; the
    // early returns above leave it there.
    tp__iobuf_consume(&c->wb, n);
    tp__iobuf_commit(&c->ewb, written);
    tp__g.stats.cipherBytes += static_cast<std::uint64_t>(n);
    return TP_OK;
}

// Takes at most one record per call. A result of 0 from the peek means the record is still
// incomplete and is passed on as success, while a negative code reports a malformed header.
int tp__decoder_blowfish(tp_conn_rec* c) {
    int n = 0;
    const int total = tp_bf_record_peek(tp__iobuf_front(&c->erb), tp__iobuf_used(&c->erb), &n);
    if (total <= 0) {
        return total;
    }
    if (c->compress) {
        return decodeCompressed(c, total, n);
    }
    if (n > tp__iobuf_free(&c->rb)) {
        return TP_OK; // wait until the application has consumed records
    }
    initBlowfishDecoder(c);
    char* out = tp__iobuf_reserve(&c->rb, n);
    // The capacity passed is exactly n, the length just peeked, so the payload cannot be refused
    // as too large for the buffer.
    const int rc = tp_bf_record_decode(&c->bfDecoder, tp__iobuf_front(&c->erb), total, out, n, &n);
    if (rc < 0) {
        return rc;
    }
    tp__iobuf_commit(&c->rb, n);
    tp__iobuf_consume(&c->erb, total);
    tp__g.stats.cipherBytes += static_cast<std::uint64_t>(n);
    return TP_OK;
}

// Uses the same header layout as the Blowfish record but 16-byte blocks. A payload of 20 bytes is
// padded to 32 and makes a 40-byte record; one of 32 bytes is padded to 48.
int tp__encoder_rijndael(tp_conn_rec* c) {
    const int n = recordPayload(c, kAesMaxPayload, 16);
    const int padded = (n / 16) * 16 + 16;
    char* out = tp__iobuf_reserve(&c->ewb, padded + 8);
    if (out == nullptr) {
        return TP_OK;
    }
    EVP_CIPHER_CTX* ctx = aesContext(c, true);
    if (ctx == nullptr) {
        return TP_ENOENGINE;
    }
    storeBe32(out, static_cast<std::uint32_t>(padded));
    storeBe32(out + 4, static_cast<std::uint32_t>(n));
    auto* body = reinterpret_cast<unsigned char*>(out + 8);
    std::memcpy(body, tp__iobuf_front(&c->wb), static_cast<std::size_t>(n));
    std::memset(body + n, 0, static_cast<std::size_t>(padded - n));
    // Enciphers in place, input and output being the same address.
    if (!aesRun(ctx, body, padded, body)) {
        return TP_ENOENGINE;
    }
    tp__iobuf_consume(&c->wb, n);
    tp__iobuf_commit(&c->ewb, padded + 8);
    return TP_OK;
}

// Applies the checks of tp_bf_record_peek in the same order, with this cipher's limits: the length
// bound comes before the wait for more bytes, so an oversized record is refused at once.
int tp__decoder_rijndael(tp_conn_rec* c) {
    const int avail = tp__iobuf_used(&c->erb);
    if (avail < 8) {
        return TP_OK;
    }
    const char* in = tp__iobuf_front(&c->erb);
    const int padded = loadBe32(in);
    if (padded < 0) {
        return TP_EPROTOARG;
    }
    if (padded > kAesMaxPadded) {
        return TP_EFULL;
    }
    if (avail - 8 < padded) {
        return TP_OK;
    }
    if (padded % 16 != 0) {
        return TP_EODDBYTES;
    }
    const int n = loadBe32(in + 4);
    if (n < 0 || n > padded) {
        return TP_EPROTOTOOLONG;
    }
    // Waits for room for the payload alone, since the padding never reaches rb.
    if (n > tp__iobuf_free(&c->rb)) {
        return TP_OK;
    }
    EVP_CIPHER_CTX* ctx = aesContext(c, false);
    if (ctx == nullptr) {
        return TP_ENOENGINE;
    }
    // The whole record is deciphered in the transport's scratch area; it holds the largest
    // record of this cipher.
    auto* plain = reinterpret_cast<unsigned char*>(tp__g.scratch[1]);
    if (!aesRun(ctx, reinterpret_cast<const unsigned char*>(in + 8), padded, plain)) {
        return TP_ENOENGINE;
    }
    tp__iobuf_append(&c->rb, reinterpret_cast<const char*>(plain), n);
    tp__iobuf_consume(&c->erb, padded + 8);
    return TP_OK;
}

// Drops all key material of a connection: both AES contexts, the raw keys and the expanded
// Blowfish tables. EVP_CIPHER_CTX_free accepts null, so a connection that never used Rijndael
// needs no special case.
void tp__cipher_release(tp_conn_rec* c) {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(c->aesEncoder));
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(c->aesDecoder));
    // Resetting the pointers prevents a second free and makes aesContext build a new context the
    // next time it is asked.
    c->aesEncoder = nullptr;
    c->aesDecoder = nullptr;
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // optimised away.
    OPENSSL_cleanse(c->encoderKey, sizeof c->encoderKey);
    OPENSSL_cleanse(c->decoderKey, sizeof c->decoderKey);
    OPENSSL_cleanse(&c->bfEncoder, sizeof c->bfEncoder);
    OPENSSL_cleanse(&c->bfDecoder, sizeof c->bfDecoder);
}

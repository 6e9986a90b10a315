/*
 * Implements the Blowfish block cipher and the length-prefixed record built on it. A tp_blowfish
 * state must first be filled by tp_blowfish_init; after that the other calls only read it, so one
 * state can serve many records. Encoding writes the header, pads the payload with zeros and
 * enciphers the body in place. Decoding first lets tp_bf_record_peek judge the header and then
 * deciphers just the blocks that hold payload. Header lengths are big-endian, while the cipher
 * halves are loaded little-endian, hence the two sets of load and store helpers.
 */
#include "launcher/transport/tp_blowfish.h"

#include <cstring>

#include "launcher/transport/tp_blowfish_tables.h"
#include "launcher/transport/tp_error.h"

namespace {

// The round function: each byte of x, highest first, selects an entry from its own S-box. For x =
// 0x01020304 the entries are s[0][1], s[1][2], s[2][3] and s[3][4]. The additions rely on unsigned
// wrap-around modulo 2^32.
inline std::uint32_t feistel(const tp_blowfish* bf, std::uint32_t x) {
    return ((bf->s[0][x >> 24] + bf->s[1][(x >> 16) & 0xFF]) ^ bf->s[2][(x >> 8) & 0xFF]) +
           bf->s[3][x & 0xFF];
}

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p.
inline std::uint32_t loadLe32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void storeLe32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t loadBe32(const char* p) {
    // Plain char may be signed; without the cast a byte of 0x80 or more would be sign-extended and
    // spoil the higher bits.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 |
           std::uint32_t(u[3]);
}

inline void storeBe32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// Sixteen rounds written out: the round loop is the whole cost of a record.
inline void encipherWords(const tp_blowfish* bf, std::uint32_t& l, std::uint32_t& r) {
    const std::uint32_t* p = bf->p;
    // The halves are not swapped after each round; instead l and r trade roles from line to line,
    // and each line also mixes in the subkey of the following round.
    l ^= p[0];
    r ^= feistel(bf, l) ^ p[1];
    l ^= feistel(bf, r) ^ p[2];
    r ^= feistel(bf, l) ^ p[3];
    l ^= feistel(bf, r) ^ p[4];
    r ^= feistel(bf, l) ^ p[5];
    l ^= feistel(bf, r) ^ p[6];
    r ^= feistel(bf, l) ^ p[7];
    l ^= feistel(bf, r) ^ p[8];
    r ^= feistel(bf, l) ^ p[9];
    l ^= feistel(bf, r) ^ p[10];
    r ^= feistel(bf, l) ^ p[11];
    l ^= feistel(bf, r) ^ p[12];
    r ^= feistel(bf, l) ^ p[13];
    l ^= feistel(bf, r) ^ p[14];
    r ^= feistel(bf, l) ^ p[15];
    l ^= feistel(bf, r) ^ p[16];
    r ^= p[17];
    // This single exchange gives the halves the order that the standard cipher's output has.
    std::uint32_t t = l;
    l = r;
    r = t;
}

// Runs the same network with the subkeys in reverse order, from p[17] down to p[0]. The round
// function is only XORed in, so it needs no inverse and the S-boxes are used unchanged.
inline void decipherWords(const tp_blowfish* bf, std::uint32_t& l, std::uint32_t& r) {
    const std::uint32_t* p = bf->p;
    l ^= p[17];
    r ^= feistel(bf, l) ^ p[16];
    l ^= feistel(bf, r) ^ p[15];
    r ^= feistel(bf, l) ^ p[14];
    l ^= feistel(bf, r) ^ p[13];
    r ^= feistel(bf, l) ^ p[12];
    l ^= feistel(bf, r) ^ p[11];
    r ^= feistel(bf, l) ^ p[10];
    l ^= feistel(bf, r) ^ p[9];
    r ^= feistel(bf, l) ^ p[8];
    l ^= feistel(bf, r) ^ p[7];
    r ^= feistel(bf, l) ^ p[6];
    l ^= feistel(bf, r) ^ p[5];
    r ^= feistel(bf, l) ^ p[4];
    l ^= feistel(bf, r) ^ p[3];
    r ^= feistel(bf, l) ^ p[2];
    l ^= feistel(bf, r) ^ p[1];
    r ^= p[0];
    std::uint32_t t = l;
    l = r;
    r = t;
}

} // namespace

int tp_blowfish_init(tp_blowfish* bf, const unsigned char* key, int keyLen) {
    if (bf == nullptr || key == nullptr || keyLen < TP_BF_MIN_KEY || keyLen > TP_BF_MAX_KEY) {
        return TP_EKEYLEN;
    }
    std::memcpy(bf->p, tp__bf_init_p, sizeof bf->p);
    std::memcpy(bf->s, tp__bf_init_s, sizeof bf->s);

    // The key bytes are repeated cyclically over the 72 bytes of the P-array. With a 5-byte key,
    // the first word takes bytes 0, 1, 2, 3 and the second takes 4, 0, 1, 2.
    int k = 0;
    for (int i = 0; i < 18; ++i) {
        std::uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            word = word << 8 | key[k];
            k = (k + 1) % keyLen;
        }
        bf->p[i] ^= word;
    }

    // l and r are deliberately not reset between steps: each output is enciphered again with the
    // tables as changed so far, first through p and then through the four boxes. That makes 9 +
    // 512 = 521 block operations, so a key schedule costs far more than a single block.
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (int i = 0; i < 18; i += 2) {
        encipherWords(bf, l, r);
        bf->p[i] = l;
        bf->p[i + 1] = r;
    }
    for (int box = 0; box < 4; ++box) {
        for (int i = 0; i < 256; i += 2) {
            encipherWords(bf, l, r);
            bf->s[box][i] = l;
            bf->s[box][i + 1] = r;
        }
    }
    return TP_OK;
}

void tp_blowfish_encipher(const tp_blowfish* bf, std::uint32_t* left, std::uint32_t* right) {
    encipherWords(bf, *left, *right);
}

void tp_blowfish_decipher(const tp_blowfish* bf, std::uint32_t* left, std::uint32_t* right) {
    decipherWords(bf, *left, *right);
}

void tp_blowfish_encrypt_ecb(const tp_blowfish* bf, unsigned char* data, int len) {
    // A tail shorter than 8 bytes is left as it is: with len = 20, bytes 0 to 15 are enciphered
    // and bytes 16 to 19 stay unchanged.
    for (int i = 0; i + 8 <= len; i += 8) {
        std::uint32_t l = loadLe32(data + i);
        std::uint32_t r = loadLe32(data + i + 4);
        encipherWords(bf, l, r);
        storeLe32(data + i, l);
        storeLe32(data + i + 4, r);
    }
}

void tp_blowfish_decrypt_ecb(const tp_blowfish* bf, unsigned char* data, int len) {
    for (int i = 0; i + 8 <= len; i += 8) {
        std::uint32_t l = loadLe32(data + i);
        std::uint32_t r = loadLe32(data + i + 4);
        decipherWords(bf, l, r);
        storeLe32(data + i, l);
        storeLe32(data + i + 4, r);
    }
}

int tp_bf_record_encode(const tp_blowfish* bf, const char* plain, int n, char* out, int outSize) {
    if (bf == nullptr || out == nullptr || n < 0 || (plain == nullptr && n > 0)) {
        return TP_EINVAL;
    }
    if (n > TP_BF_MAX_PAYLOAD) {
        return TP_ETOOLONG;
    }
    // For n = 13 this is 16, giving 3 zero bytes and a 24-byte record; for n = 16 it is 24, with 8
    // zero bytes. The largest payload, 32752, gives exactly TP_BF_MAX_PADDED.
    const int padded = tp_bf_padded_length(n);
    if (outSize < padded + TP_BF_RECORD_HEADER) {
        return TP_ETOOSMALL;
    }
    storeBe32(out, static_cast<std::uint32_t>(padded));
    storeBe32(out + 4, static_cast<std::uint32_t>(n));
    auto* body = reinterpret_cast<unsigned char*>(out + TP_BF_RECORD_HEADER);
    // Keeps a null plain, which is allowed when n is 0, away from memmove.
    if (n > 0) {
        std::memmove(body, plain, static_cast<size_t>(n));
    }
    std::memset(body + n, 0, static_cast<size_t>(padded - n));
    tp_blowfish_encrypt_ecb(bf, body, padded);
    return padded + TP_BF_RECORD_HEADER;
}

int tp_bf_record_peek(const char* in, int avail, int* payloadLen) {
    if (in == nullptr || avail < TP_BF_RECORD_HEADER) {
        return 0;
    }
    // Read as signed, so a length with its top bit set shows up as negative.
    const auto padded = static_cast<std::int32_t>(loadBe32(in));
    if (padded < 0) {
        return TP_EPROTOARG;
    }
    // Tested before the completeness check; otherwise the caller would go on waiting for an
    // oversized record that its buffer may never hold.
    if (padded > TP_BF_MAX_PADDED) {
        return TP_EFULL;
    }
    if (avail - TP_BF_RECORD_HEADER < padded) {
        return 0;
    }
    if (padded % 8 != 0) {
        return TP_EODDBYTES;
    }
    // Looked at only once the whole record is present, so a bad n is reported later than a bad P.
    // n equal to P is accepted, although tp_bf_record_encode itself always adds at least one
    // padding byte.
    const auto n = static_cast<std::int32_t>(loadBe32(in + 4));
    if (n < 0 || n > padded) {
        return TP_EPROTOTOOLONG;
    }
    if (payloadLen != nullptr) {
        *payloadLen = n;
    }
    return padded + TP_BF_RECORD_HEADER;
}

int tp_bf_record_decode(const tp_blowfish* bf, const char* in, int avail, char* plain, int plainCap,
                        int* payloadLen) {
    if (bf == nullptr || (plain == nullptr && plainCap > 0)) {
        return TP_EINVAL;
    }
    int n = 0;
    const int total = tp_bf_record_peek(in, avail, &n);
    if (total <= 0) {
        return total;
    }
    if (n > plainCap) {
        return TP_ETOOSMALL;
    }
    const auto* body = reinterpret_cast<const unsigned char*>(in + TP_BF_RECORD_HEADER);
    auto* outBytes = reinterpret_cast<unsigned char*>(plain);
    // Whole blocks go straight to the caller; the block holding the end of the payload goes
    // through a small buffer so that padding never lands in the caller's memory.
    int done = 0;
    // Stops at the end of the payload, so a block of pure padding is never deciphered and padding
    // contents are not checked. For n = 13, the second block supplies 5 bytes. Since n <= P and P
    // is a multiple of 8, the reads stay inside the record.
    while (done < n) {
        std::uint32_t l = loadLe32(body + done);
        std::uint32_t r = loadLe32(body + done + 4);
        decipherWords(bf, l, r);
        if (n - done >= 8) {
            storeLe32(outBytes + done, l);
            storeLe32(outBytes + done + 4, r);
        } else {
            unsigned char last[8];
            storeLe32(last, l);
            storeLe32(last + 4, r);
            std::memcpy(outBytes + done, last, static_cast<size_t>(n - done));
        }
        done += 8;
    }
    if (payloadLen != nullptr) {
        *payloadLen = n;
    }
    return total;
}

/*
 * Builds and reads the messages of a Diffie-Hellman key exchange and does its arithmetic, working
 * on the caller's buffers without touching a socket. The client hello carries a version and a key
 * length, the server hello a status and three texts, and the client value one more text. Numbers
 * travel as hex text behind big-endian length words. The parsers return the bytes used, 0 while a
 * message is incomplete, or a negative code. A side makes its exponent with keyex_make_secret,
 * gets its public value from keyex_modexp_hex, and turns the peer's value into key bytes with
 * tp_keyex_shared_key.
 */
#include "launcher/transport/tp_keyex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include "launcher/transport/tp_internal.h"

const char* const TP_KEYEX_DEFAULT_G = "2";
const char* const TP_KEYEX_DEFAULT_P =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A087"
    "98E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6"
    "B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

namespace {

std::uint32_t loadBe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 |
           std::uint32_t(u[3]);
}

void storeBe32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

// Has no error result: a character that is not a hex digit counts as 0, so callers cannot tell it
// from a real "0".
int hexValue(char ch) {
    if (ch >= '1' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return 0; // "0" and anything that is not a digit
}

// A length word as a signed value, so that a sender's negative length is seen as such.
int lengthAt(const char* in, int offset) {
    return static_cast<std::int32_t>(loadBe32(in + offset));
}

// BN_hex2bn allocates the number when the pointer is null, so the caller has to free it. Empty
// text is refused.
bool parseHexNumber(BIGNUM** number, const char* text) {
    return text != nullptr && text[0] != '\0' && BN_hex2bn(number, text) != 0;
}

} // namespace

int tp_keyex_build_client_hello(char* out, int size, std::uint32_t keyLen) {
    if (out == nullptr || size < TP_KEYEX_HELLO_SIZE) {
        return TP_EFULL;
    }
    storeBe32(out, TP_KEYEX_VERSION);
    storeBe32(out + 4, keyLen);
    return TP_KEYEX_HELLO_SIZE;
}

// Only splits the two words; judging the version and the key length is left to the caller. The
// outputs are untouched unless all bytes are there.
int tp_keyex_parse_client_hello(const char* in, int avail, std::uint32_t* version,
                                std::uint32_t* keyLen) {
    if (in == nullptr || version == nullptr || keyLen == nullptr) {
        return TP_EINVAL;
    }
    if (avail < TP_KEYEX_HELLO_SIZE) {
        return 0;
    }
    *version = loadBe32(in);
    *keyLen = loadBe32(in + 4);
    return TP_KEYEX_HELLO_SIZE;
}

// The fixed part is 16 bytes: the status and three length words, each length directly before its
// text, with no terminators. For texts of 1, 4 and 3 characters the total is 24, with the texts at
// offsets 8, 13 and 21.
int tp_keyex_build_server_hello(char* out, int size, std::uint32_t status, const char* g,
                                const char* p, const char* y) {
    if (out == nullptr || g == nullptr || p == nullptr || y == nullptr) {
        return TP_EINVAL;
    }
    const std::size_t gLen = std::strlen(g);
    const std::size_t pLen = std::strlen(p);
    const std::size_t yLen = std::strlen(y);
    const std::size_t total = 16 + gLen + pLen + yLen;
    if (size < 0 || total > static_cast<std::size_t>(size)) {
        return TP_ETOOSMALL;
    }
    char* at = out;
    storeBe32(at, status);
    at += 4;
    const char* texts[3] = {g, p, y};
    const std::size_t lens[3] = {gLen, pLen, yLen};
    for (int i = 0; i < 3; ++i) {
        storeBe32(at, static_cast<std::uint32_t>(lens[i]));
        at += 4;
        std::memcpy(at, texts[i], lens[i]);
        at += lens[i];
    }
    return static_cast<int>(total);
}

int tp_keyex_parse_server_hello(const char* in, int avail, tp_keyex_server_hello* hello) {
    if (in == nullptr || hello == nullptr || avail < 16) {
        return 0;
    }
    const std::uint32_t status = loadBe32(in);
    if (status != 0) {
        return TP_EPROTO;
    }
    const int gLen = lengthAt(in, 4);
    // Each length is checked before it is used in an offset or a sum, so a negative or huge one
    // never leads to a read outside the input.
    if (gLen < 0 || gLen > TP_KEYEX_MAX_G) {
        return TP_EFULL;
    }
    // The 16 already counts all the length words, so once this passes, the next one, at 8 + gLen,
    // is certain to have arrived.
    if (avail < 16 + gLen) {
        return 0;
    }
    const int pLen = lengthAt(in, 8 + gLen);
    if (pLen < 0 || pLen > TP_KEYEX_MAX_P) {
        return TP_EFULL;
    }
    if (avail < 16 + gLen + pLen) {
        return 0;
    }
    const int yLen = lengthAt(in, 12 + gLen + pLen);
    if (yLen < 0 || yLen > TP_KEYEX_MAX_Y) {
        return TP_EFULL;
    }
    const int total = 16 + gLen + pLen + yLen;
    if (avail < total) {
        return 0;
    }
    hello->status = status;
    // These point into the input and are not terminated: use them with their lengths, and only
    // while that buffer stays unchanged.
    hello->g = in + 8;
    hello->gLen = gLen;
    hello->p = in + 12 + gLen;
    hello->pLen = pLen;
    hello->y = in + 16 + gLen + pLen;
    hello->yLen = yLen;
    return total;
}

int tp_keyex_build_client_value(char* out, int size, const char* x) {
    if (out == nullptr || x == nullptr) {
        return TP_EINVAL;
    }
    const std::size_t xLen = std::strlen(x);
    // size is tested first, since size - 4 below zero would become a huge value in the cast.
    if (size < 4 || xLen > static_cast<std::size_t>(size - 4)) {
        return TP_ETOOSMALL;
    }
    storeBe32(out, static_cast<std::uint32_t>(xLen));
    std::memcpy(out + 4, x, xLen);
    return static_cast<int>(4 + xLen);
}

int tp_keyex_parse_client_value(const char* in, int avail, char* x, int xSize) {
    if (in == nullptr || x == nullptr) {
        return TP_EINVAL;
    }
    if (avail < 4) {
        return 0;
    }
    const int xLen = lengthAt(in, 0);
    // xLen equal to xSize is refused too, because the terminator needs one more byte.
    if (xLen < 0 || xLen > TP_KEYEX_MAX_Y || xLen >= xSize) {
        return TP_EFULL;
    }
    if (avail - 4 < xLen) {
        return 0;
    }
    std::memcpy(x, in + 4, static_cast<std::size_t>(xLen));
    x[xLen] = '\0';
    return 4 + xLen;
}

int keyex_make_secret(char* out, int size) {
    if (out == nullptr || size < TP_KEYEX_SECRET_DIGITS + 1) {
        tp__log_note("Warning:4220 SHA-1 keygen output buffer is smaller than 40byte. It "
                     "usually needs 40 byte. len:%d\n",
                     size);
        return tp__fail(TP_ETOOSMALL);
    }
    // The exponent is the only secret of the exchange, so it comes from the kernel's
    // cryptographic source rather than from anything an observer could reconstruct.
    unsigned char bytes[TP_KEYEX_SECRET_DIGITS / 2];
    std::size_t got = 0;
    // getrandom may be interrupted by a signal or deliver fewer bytes than asked for, so it is
    // repeated until the array is full.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return tp__fail(TP_EIO);
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[TP_KEYEX_SECRET_DIGITS] = '\0';
    // Unlike a plain memset, this wipe is not dropped by the optimiser although bytes is not read
    // again.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return TP_OK;
}

int keyex_modexp_hex(const char* base, const char* modulus, const char* exponent, char* out,
                     int size) {
    if (out == nullptr || size < 1) {
        return tp__fail(TP_EINVAL);
    }
    // Cleared first, so that a failure further down leaves an empty string instead of old
    // contents.
    out[0] = '\0';
    int result = TP_OK;
    BIGNUM* b = nullptr;
    BIGNUM* m = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* r = BN_new();
    BN_CTX* bnCtx = BN_CTX_new();
    char* text = nullptr;
    if (r == nullptr || bnCtx == nullptr) {
        result = TP_ENOMEM;
    } else if (!parseHexNumber(&b, base) || !parseHexNumber(&m, modulus) ||
               !parseHexNumber(&e, exponent) || BN_is_zero(m) || BN_is_negative(m)) {
        result = TP_EINVAL;
    } else if (BN_mod_exp(r, b, e, m, bnCtx) != 1) {
        result = TP_EINVAL;
    } else if ((text = BN_bn2hex(r)) == nullptr) {
        result = TP_ENOMEM;
    } else {
        // All numbers are hex: base "2", exponent "5" and modulus "17" (23) give 32 mod 23 = 9,
        // written as "09", because BN_bn2hex puts out whole bytes.
        std::snprintf(out, static_cast<std::size_t>(size), "%s", text);
    }
    // Every path ends here, and these functions accept null, so numbers that were never made need
    // no test. The exponent and the result are wiped as well as freed.
    OPENSSL_free(text);
    BN_CTX_free(bnCtx);
    BN_clear_free(r);
    BN_clear_free(e);
    BN_free(m);
    BN_free(b);
    return tp__fail(result);
}

// Turns hex text into at most keyLen bytes, skipping a leading 0x. A lone last digit becomes the
// upper half of its byte: "0x1A2B3" gives 1A 2B 30. A short secret fills only part of key and
// leaves the rest as it was, so the caller has to compare the returned count with keyLen.
int tp_keyex_key_from_secret(const char* secret, unsigned char* key, int keyLen) {
    if (secret == nullptr || key == nullptr || keyLen <= 0) {
        return 0;
    }
    if (secret[0] == '0' && (secret[1] == 'x' || secret[1] == 'X')) {
        secret += 2;
    }
    const std::size_t len = std::strlen(secret);
    if (len < 2) {
        return 0;
    }
    int written = 0;
    for (std::size_t i = 0; i < len && written < keyLen; i += 2) {
        int byte = hexValue(secret[i]) << 4;
        if (i + 1 < len) {
            byte |= hexValue(secret[i + 1]);
        }
        key[written++] = static_cast<unsigned char>(byte);
    }
    return written;
}

// Raises the peer's value to the own secret, which gives both sides the same number, and cuts the
// key from the front of its hex text. The result is the count of key bytes written, which can be
// below keyLen.
int tp_keyex_shared_key(const char* peerPublic, const char* modulus, const char* ownSecret,
                        unsigned char* key, int keyLen) {
    char shared[TP_KEYEX_MAX_TEXT + 1];
    const int rc = keyex_modexp_hex(peerPublic, modulus, ownSecret, shared, sizeof shared);
    if (rc < 0) {
        return rc;
    }
    const int written = tp_keyex_key_from_secret(shared, key, keyLen);
    OPENSSL_cleanse(shared, sizeof shared);
    tp_last_error = TP_OK;
    return written;
}

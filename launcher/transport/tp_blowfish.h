#pragma once

#include <cstdint>

// Blowfish and the cipher record that carries every byte of an encrypted connection.
// Usable on its own (a server speaking to the transport needs exactly these calls).
//
// Byte order: each 8-byte block is read as two 32-bit halves, least significant byte first
// (left half = bytes 0-3, right half = bytes 4-7), and written back the same way. Most
// published test vectors use the opposite order; both ends of our connections use this one.
//
// Cipher record (both directions):
//   4 bytes big-endian  P, the ciphertext length: (n / 8) * 8 + 8, so 1 to 8 padding bytes
//   4 bytes big-endian  n, the payload length, 0 <= n <= P - 1
//   P bytes             Blowfish ECB over the n payload bytes followed by zero bytes

struct tp_blowfish {
    std::uint32_t p[18];
    std::uint32_t s[4][256];
};

enum {
    TP_BF_MIN_KEY = 4,
    TP_BF_MAX_KEY = 56,
    TP_BF_RECORD_HEADER = 8,
    TP_BF_MAX_PAYLOAD = 32752,               // largest n of one record
    TP_BF_MAX_PADDED = 32760,                // largest P
    TP_BF_MAX_RECORD = TP_BF_MAX_PADDED + 8, // header + largest ciphertext
};

// Standard key schedule over keyLen bytes (4 to 56). TP_EKEYLEN for other lengths or a null
// key or state.
int tp_blowfish_init(tp_blowfish* bf, const unsigned char* key, int keyLen);

// One block on its two halves.
void tp_blowfish_encipher(const tp_blowfish* bf, std::uint32_t* left, std::uint32_t* right);
void tp_blowfish_decipher(const tp_blowfish* bf, std::uint32_t* left, std::uint32_t* right);

// In place over len bytes (a multiple of 8), each 8-byte block on its own, halves taken
// least significant byte first.
void tp_blowfish_encrypt_ecb(const tp_blowfish* bf, unsigned char* data, int len);
void tp_blowfish_decrypt_ecb(const tp_blowfish* bf, unsigned char* data, int len);

// The ciphertext length P for a payload of n bytes.
inline int tp_bf_padded_length(int n) {
    return (n / 8) * 8 + 8;
}

// Builds one record from the first n bytes of plain (0 <= n <= TP_BF_MAX_PAYLOAD) into out.
// Returns the record size (P + 8). TP_EINVAL for a bad argument, TP_ETOOLONG when n exceeds
// one record (split it: send at most TP_BF_MAX_PAYLOAD bytes per record), TP_ETOOSMALL
// when out has fewer than P + 8 bytes.
int tp_bf_record_encode(const tp_blowfish* bf, const char* plain, int n, char* out, int outSize);

// Looks at the header of the record at the front of in (avail bytes).
// Returns the whole record size P + 8 when the record is complete, 0 when more bytes are
// needed (fewer than 8, or fewer than P + 8), or: TP_EPROTOARG when P is negative,
// TP_EFULL when P is above TP_BF_MAX_PADDED, TP_EODDBYTES when P is not a multiple of 8,
// TP_EPROTOTOOLONG when n is negative or above P. *payloadLen receives n when the result is
// positive.
int tp_bf_record_peek(const char* in, int avail, int* payloadLen);

// Deciphers the complete record at the front of in into plain, which receives exactly the
// payload bytes. Returns the bytes consumed from in (P + 8) and sets *payloadLen; 0 when
// more input is needed; the codes of tp_bf_record_peek; TP_ETOOSMALL when the payload is
// larger than plainCap (nothing is written then, retry with more room).
int tp_bf_record_decode(const tp_blowfish* bf, const char* in, int avail, char* plain, int plainCap,
                        int* payloadLen);

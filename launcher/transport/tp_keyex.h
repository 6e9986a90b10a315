#pragma once

#include <cstdint>

// The cleartext Diffie-Hellman exchange that opens every encrypted connection. All integers
// are 32-bit big-endian; big numbers travel as hexadecimal text without prefix or
// terminator (either letter case is accepted; the client writes upper case).
//
//   client -> server  hello:        version (1), secret key length
//   server -> client  server hello: status (0 = accepted), |G|, G, |P|, P, |Y|, Y
//                                   with Y = G^y mod P
//   client -> server  client value: |X|, X   with X = G^x mod P
//   then cipher records in both directions (tp_blowfish.h), keyed with the first
//   key-length bytes of the shared secret G^xy mod P as written by tp_keyex_key_from_secret.
//
// The pure helpers below need no transport start-up; a server uses them like this:
//   tp_keyex_parse_client_hello     -> key length
//   keyex_make_secret (y), keyex_modexp_hex(G, P, y) -> Y
//   tp_keyex_build_server_hello     -> send
//   tp_keyex_parse_client_value     -> X
//   tp_keyex_shared_key(X, P, y)    -> key, then tp_blowfish_init for both directions

struct tp_conn_rec;

enum {
    TP_KEYEX_VERSION = 1, // major version of the transport (1.0.2)
    TP_KEYEX_HELLO_SIZE = 8,
    TP_KEYEX_MAX_G = 62,         // longest accepted generator text
    TP_KEYEX_MAX_P = 1022,       // longest accepted modulus text
    TP_KEYEX_MAX_Y = 1022,       // longest accepted public value text
    TP_KEYEX_MAX_TEXT = 1023,    // longest computed value text
    TP_KEYEX_SECRET_DIGITS = 40, // secret exponent: 160 bits as hexadecimal digits
    TP_KEYEX_STATE_NONE = 0,
    TP_KEYEX_STATE_HELLO_SENT = 1,
    TP_KEYEX_STATE_DONE = 999,
};

// Group offered by servers that have no configuration of their own: G = 2 and the 1024-bit
// MODP prime of RFC 2409 (second Oakley group).
extern const char* const TP_KEYEX_DEFAULT_G;
extern const char* const TP_KEYEX_DEFAULT_P;

// A parsed server hello: views into the caller's buffer (not zero-terminated).
struct tp_keyex_server_hello {
    std::uint32_t status;
    const char* g;
    int gLen;
    const char* p;
    int pLen;
    const char* y;
    int yLen;
};

// --- client and server: wire messages --------------------------------------------------

// Writes the 8-byte hello. Returns 8, or TP_EFULL when size < 8.
int tp_keyex_build_client_hello(char* out, int size, std::uint32_t keyLen);
// Returns 8 when a hello is complete (fills version and keyLen), 0 when more bytes are
// needed, TP_EINVAL for null arguments. Checking version and key length is up to the server.
int tp_keyex_parse_client_hello(const char* in, int avail, std::uint32_t* version,
                                std::uint32_t* keyLen);

// Writes status, G, P and Y (zero-terminated texts). Returns the message size
// (16 + |G| + |P| + |Y|), TP_EINVAL for a null text, TP_ETOOSMALL when out is too small.
int tp_keyex_build_server_hello(char* out, int size, std::uint32_t status, const char* g,
                                const char* p, const char* y);
// Returns the message size when complete (fills *hello), 0 when more bytes are needed,
// TP_EPROTO when the status is not 0, TP_EFULL when a length is negative or above its
// limit (G 62, P and Y 1022 characters).
int tp_keyex_parse_server_hello(const char* in, int avail, tp_keyex_server_hello* hello);

// Writes |X| and X. Returns 4 + |X|, or TP_ETOOSMALL when out is too small.
int tp_keyex_build_client_value(char* out, int size, const char* x);
// Copies X zero-terminated into x (xSize bytes). Returns 4 + |X| when complete, 0 when more
// bytes are needed, TP_EFULL when |X| is negative, above TP_KEYEX_MAX_Y or does not fit x.
int tp_keyex_parse_client_value(const char* in, int avail, char* x, int xSize);

// --- big numbers and keys ---------------------------------------------------------------

// Writes a fresh secret exponent of 40 hexadecimal digits (160 bits from the operating
// system's cryptographic random source) and a terminating zero. Returns 0, TP_ETOOSMALL
// when size < 41 (logs a warning), TP_EIO when the random source fails.
int keyex_make_secret(char* out, int size);

// out = base^exponent mod modulus, as upper-case hexadecimal text truncated to size - 1
// characters. Returns 0, TP_EINVAL for bad arguments or texts that are not hexadecimal,
// TP_ENOMEM when OpenSSL cannot allocate.
int keyex_modexp_hex(const char* base, const char* modulus, const char* exponent, char* out,
                     int size);

// Turns a shared-secret text into key bytes: an optional "0x" is skipped, digit pairs become
// bytes (non-digits count as 0, an odd last digit is a high nibble), at most keyLen bytes.
// Returns the number of bytes written; texts shorter than 2 characters write nothing.
int tp_keyex_key_from_secret(const char* secret, unsigned char* key, int keyLen);

// Server side in one call: S = peerPublic^ownSecret mod modulus, then the key as above.
// Returns the key bytes written, or the code of keyex_modexp_hex.
int tp_keyex_shared_key(const char* peerPublic, const char* modulus, const char* ownSecret,
                        unsigned char* key, int keyLen);

// --- client side on a transport connection (called by the transport itself) ------------

// Queues the hello in the connection's raw write buffer and moves to state 1.
int keyex_start_client(tp_conn_rec* c);
// One step on the bytes received so far: 0 = done or still waiting, negative = failure.
int keyex_finish_client(tp_conn_rec* c);
// Fills both keys of the connection from a shared-secret text.
void keyex_set_keys(tp_conn_rec* c, const char* secret);

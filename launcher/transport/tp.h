#pragma once

// The tp_ transport: a single-threaded TCP client transport with fixed pools, a
// Diffie-Hellman key exchange, Blowfish cipher records, record framing and a service tick.
// Every call runs on the caller's thread; nothing happens between calls to tp_tick.
// Results are 0/positive or a negative code from tp_error.h, also kept in tp_last_error.

#include <cstdint>

#include "launcher/transport/tp_blowfish.h"
#include "launcher/transport/tp_error.h"
#include "launcher/transport/tp_keyex.h"
#include "launcher/transport/tp_pack.h"

struct tcpcontext;  // a set of connections sharing buffer sizes, cipher and callbacks
struct tp_conn_rec; // one connection record of the transport-wide pool

// The application's handle of a connection: the record and the serial it carried when the
// handle was made. Records are reused, so a handle stays valid only while the serial
// matches. Serials are never 0; the null handle is (null, 0).
struct conn_t {
    tp_conn_rec* c;
    std::uint32_t serial;
};

inline conn_t tp_conn_make(tp_conn_rec* c, std::uint32_t serial) {
    return conn_t{c, serial};
}
inline bool tp_conn_is_null(conn_t ct) {
    return ct.c == nullptr && ct.serial == 0;
}

// Transport-wide limits (defaults; tp_set_limits may change them before tp_initialize).
enum {
    TP_DEFAULT_MAX_CONTEXTS = 16,
    TP_DEFAULT_MAX_CONNS = 1000,
    TP_DEFAULT_MAX_ARRAYS = 256,
    TP_MIN_ARRAYS = 8,
    TP_SCRATCH_SIZE = 8192,
    TP_SELECT_WIDTH = 1024,
    TP_MAX_WATCHED = 64,     // sockets per readiness set in one tick
    TP_IO_CHUNK = 8192,      // most bytes read or written per connection and pass
    TP_MAX_WAIT_US = 100000, // longest adaptive readiness wait
};

// Encryption flags of a context.
enum {
    TP_ENCRYPT_BLOWFISH = 0x1,
    TP_ENCRYPT_RIJNDAEL = 0x2,
    TP_ENCRYPT_TWOFISH = 0x4, // refused
    TP_BLOCK_CIPHER_ONLY_RECV = 0x2000,
    TP_BLOCK_CIPHER_ONLY_SEND = 0x4000,
};

// Reasons handed to the closewatcher.
enum {
    TP_CLOSE_PEER = 1,     // the peer closed, or a read or write error
    TP_CLOSE_DRAINED = 2,  // closed and all output sent
    TP_CLOSE_IDLE = 3,     // closed and the idle limit passed before output drained
    TP_CLOSE_DECODE = 4,   // the decoder failed
    TP_CLOSE_ENCODE = 5,   // the encoder failed
    TP_CLOSE_PROTOCOL = 6, // the parser or the record callback returned a negative value
};

// Callbacks receive the two halves of the conn_t and may call back into the transport.
typedef int (*tp_parser_fn)(tp_conn_rec* c, std::uint32_t serial);
// data points into the read buffer and is valid only during the call. Negative = protocol
// error: the connection is closed with reason 6.
typedef int (*tp_record_fn)(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);
typedef int (*tp_closewatcher_fn)(tp_conn_rec* c, std::uint32_t serial, int reason);
typedef int (*tp_finalizer_fn)(tp_conn_rec* c, std::uint32_t serial);
// Called when a record exceeds the maximum record length; negative refuses the record.
typedef int (*tp_toolong_fn)(tp_conn_rec* c, std::uint32_t serial);
// Sees every error-channel message (verbose level, formatted text) before it is written.
typedef void (*tp_error_hook_fn)(int level, const char* text);

// --- start-up, shut-down, settings ------------------------------------------------------

// Pool sizes for the next tp_initialize (contexts, connection records, pool descriptors,
// at least TP_MIN_ARRAYS). TP_EALREADY while the transport runs, TP_EINVAL for bad values.
int tp_set_limits(int maxContexts, int maxConns, int maxArrays);
int tp_initialize();
int tp_finalize();
// -1 silent, 0 errors only, 1 errors and notes.
void tp_set_verbose_mode(int level);
// 1 logs every read and write with a hex dump (error channel).
void tp_set_read_write_log_mode(int mode);
// Non-zero turns on the adaptive readiness wait of tp_tick; 0 never waits.
void tp_set_idle_wait(int flag);
// Without a directory the log goes to standard error; with one, to "dir/stderr.<pid>.<n>",
// n moving on whenever rotationSize bytes (0 = never) have been written.
int tp_set_log_output(const char* directory, long rotationSize);
void tp_set_error_hook(tp_error_hook_fn hook);

// --- contexts ---------------------------------------------------------------------------

// Client contexts only: serverFlag must be 0 (TP_ENOTSUPP otherwise). Returns null with
// tp_last_error set on failure.
tcpcontext* tp_tcpcontext_create(int serverFlag, const char* bindAddress, int port, int maxConn,
                                 int readLen, int writeLen, int idleTimeout, int encryptFlags,
                                 int secretKeyLen, int nonBlockingConnect, int noDelay,
                                 int stateBufferSize);
void tp_tcpcontext_cleanup(tcpcontext* ctx);
void tp_tcpcontext_set_conn_parser(tcpcontext* ctx, tp_parser_fn parser, tp_record_fn record);
void tp_tcpcontext_set_closewatcher(tcpcontext* ctx, tp_closewatcher_fn closewatcher);
void tp_tcpcontext_set_finalizer(tcpcontext* ctx, tp_finalizer_fn finalizer);
void tp_tcpcontext_enable_accept(tcpcontext* ctx, int flag);
// Framing limits copied into connections opened afterwards. parseCount >= 1; maxRecordLen 0
// = no limit; readSafety = least free write-buffer space for parsing to run.
int tp_tcpcontext_set_parse_count(tcpcontext* ctx, int parseCount);
int tp_tcpcontext_set_max_record_length(tcpcontext* ctx, int maxRecordLen, tp_toolong_fn cb);
int tp_tcpcontext_set_read_safety(tcpcontext* ctx, int readSafety);
// Compresses record payloads with zlib before encryption (0 = off, the default). Only for
// Blowfish contexts (TP_ENOTSUPP otherwise) with a read buffer of at least 8192 bytes
// (TP_ETOOSMALL); both ends must agree on it. Set it before connecting.
int tp_tcpcontext_set_compression(tcpcontext* ctx, int flag);
// Whether reading (default 1) and writing (default 0) refresh the idle clock.
int tp_tcpcontext_set_idle_refresh(tcpcontext* ctx, int onRead, int onWrite);

// --- connections ------------------------------------------------------------------------

// Connects (blocking unless the context asked otherwise) and starts the key exchange on an
// encrypted context. The null conn_t on failure, with tp_last_error set; nothing is left
// allocated.
conn_t tcpcontext_connect(tcpcontext* ctx, const char* host, int port);
// Free bytes in the plain write buffer; 0 while the connection cannot carry data yet;
// TP_EINVAL when the handle is not valid.
int tp_conn_write_space(conn_t ct);
// Marks the connection closed; a later tick sends what is queued and releases it.
void tp_conn_close(conn_t ct);
void tp_conn_set_idle_limit(conn_t ct, int seconds);
int tp_conn_is_valid(conn_t ct);
void tp_conn_clear(conn_t* ct);
// The connection's state buffer (null when the context has none or the handle is invalid).
void* tp_conn_state_buffer(conn_t ct);
// The socket of a valid connection, or TP_EINVAL.
int tp_conn_socket(conn_t ct);

// Forms taking the two halves, as callbacks receive them.
inline int tp_conn_is_valid(tp_conn_rec* c, std::uint32_t serial) {
    return tp_conn_is_valid(conn_t{c, serial});
}
inline int tp_conn_write_space(tp_conn_rec* c, std::uint32_t serial) {
    return tp_conn_write_space(conn_t{c, serial});
}
inline void tp_conn_close(tp_conn_rec* c, std::uint32_t serial) {
    tp_conn_close(conn_t{c, serial});
}

// --- framing (receive: parsers installed with tp_tcpcontext_set_conn_parser) ------------

// Appends len bytes to the plain write buffer, all or nothing.
int conn_write(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);

enum {
    TP_LEN16_MAX = 65535,
    TP_LEN32_MAX = 1073741824,
};

int tp_parser_len16(tp_conn_rec* c, std::uint32_t serial);
int tp_parser_len32(tp_conn_rec* c, std::uint32_t serial);
int tp_parser_line(tp_conn_rec* c, std::uint32_t serial);
int tp_parser_raw(tp_conn_rec* c, std::uint32_t serial);

// Queue one record; return the bytes queued (header included) or a negative code:
// TP_EINVAL invalid handle, TP_ETOOLONG length above the framing's limit, TP_EWBFULL not
// enough room now (try again after later ticks), or the code of tp_conn_write_space.
int tp_sender_len16(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);
int tp_sender_len32(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);
int tp_sender_line(tp_conn_rec* c, std::uint32_t serial, const char* data, int len);

// A record callback may call this to end the current parse loop of its connection early.
void tp_stop_parse();

// Pure 16-bit framing on a byte buffer, for peers that do not run the transport:
// returns 2 + L when a whole record is at the front of in (*payloadLen = L), 0 when more
// bytes are needed.
int tp_frame16_peek(const char* in, int avail, int* payloadLen);
// Writes the 2-byte header for len bytes; TP_ETOOLONG above 65535.
int tp_frame16_header(char out[2], int len);

// --- service ----------------------------------------------------------------------------

// One pass: readiness wait, I/O of every connection, time-outs and deferred releases.
void tp_tick();

#pragma once

// Internal structures of the transport, shared by its files (and by its tests). Not part of
// the interface the application uses.

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

#include "launcher/transport/tp.h"

// --- byte buffers -------------------------------------------------------------------------

struct tp__iobuf {
    char* data;
    int cap;
    int r; // read offset
    int w; // write offset
};

inline int tp__iobuf_used(const tp__iobuf* b) {
    return b->w - b->r;
}
inline int tp__iobuf_free(const tp__iobuf* b) {
    return b->cap - (b->w - b->r);
}
inline const char* tp__iobuf_front(const tp__iobuf* b) {
    return b->data + b->r;
}
void tp__iobuf_attach(tp__iobuf* b, char* storage, int cap);
// All or nothing: TP_EFULL and nothing written when the bytes do not fit.
int tp__iobuf_append(tp__iobuf* b, const char* data, int len);
void tp__iobuf_consume(tp__iobuf* b, int len);
// Room for len contiguous bytes at the write end (unread bytes are moved to the front when
// needed), or null when they do not fit; tp__iobuf_commit then takes the bytes written.
char* tp__iobuf_reserve(tp__iobuf* b, int len);
void tp__iobuf_commit(tp__iobuf* b, int len);

// --- element pools ------------------------------------------------------------------------

enum { TP__ARRAY_NAME_MAX = 31 };

struct tp__array {
    char name[TP__ARRAY_NAME_MAX + 1];
    std::size_t elemSize;
    int num;
    char* master;        // num * elemSize bytes, zero-filled at creation
    int* next;           // free list links
    unsigned char* used; // 1 for elements handed out
    int freeHead;
    int usedCount;
    int active;
};

// Index of the new pool, or a negative code (logged).
int tp__array_create(const char* name, std::size_t elemSize, int num);
// An element, or null with tp_last_error = TP_EFULL (logged).
void* tp__array_alloc(int index);
int tp__array_free(int index, void* element);
int tp__array_destroy(int index);
// Position of an element in use or not, or -1 when the pointer is not an element.
int tp__array_position(int index, const void* element);
void* tp__array_at(int index, int position);
int tp__array_is_used(int index, int position);
int tp__array_count(int index);
int tp__array_used_count(int index);

// --- contexts and connections -------------------------------------------------------------

typedef int (*tp__coder_fn)(tp_conn_rec* c);

struct tp__framing {
    tp_parser_fn parser;
    tp_record_fn record;
    tp_toolong_fn tooLong;
    int maxRecordLen;
    int parseCount;
    int readSafety;
};

struct tcpcontext {
    int poolPosition;
    int server;
    int port;
    int maxConn;
    int connInUse;
    int readLen;
    int writeLen;
    int idleTimeout;
    int encryptFlags;
    int secretKeyLen;
    tp__coder_fn decoder;
    tp__coder_fn encoder;
    int nonBlockingConnect;
    int noDelay;
    int stateBufferSize;
    int statePool; // -1 when none
    int rbPool;
    int erbPool;
    int wbPool;
    int ewbPool;
    tp__framing framing;
    tp_closewatcher_fn closewatcher;
    tp_finalizer_fn finalizer;
    int acceptEnabled;
    int refreshOnRead;
    int refreshOnWrite;
    int compress;
};

enum { TP__KEY_MAX = 64, TP__G_TEXT = 64, TP__BIG_TEXT = 1024 };

struct tp_conn_rec {
    int encrypted;
    int fd;
    int circuit;
    int closed;
    int connected;
    sockaddr_in remote;
    sockaddr_in local;
    char remoteText[32];
    int secretKeyLen;
    unsigned char decoderKey[TP__KEY_MAX];
    unsigned char encoderKey[TP__KEY_MAX];
    tp_blowfish bfDecoder;
    tp_blowfish bfEncoder;
    int decoderReady;
    int encoderReady;
    void* aesDecoder; // OpenSSL cipher contexts of the Rijndael choice, made on first use
    void* aesEncoder;
    int keyexState;
    char exG[TP__G_TEXT];
    char exP[TP__BIG_TEXT];
    char exSecret[TP__G_TEXT];
    char exOwn[TP__BIG_TEXT];
    char exPeer[TP__BIG_TEXT];
    tp__iobuf rb;
    tp__iobuf erb;
    tp__iobuf wb;
    tp__iobuf ewb;
    tcpcontext* ctx;
    int poolPosition;
    std::uint32_t serial;
    std::int64_t lastAccess;
    int idleTimeout;
    void* stateBuffer;
    tp__coder_fn decoder;
    tp__coder_fn encoder;
    tp__framing framing;
    tp_closewatcher_fn closewatcher;
    tp_finalizer_fn finalizer;
    int refreshOnRead;
    int refreshOnWrite;
    int compress;
    void* deflater; // zlib streams of the compression choice, made on first use
    void* inflater;
};

// A record of the connection pool that is in use (validity of the serial not checked);
// logs "bad pointer" for a pointer that is not a record of the pool.
bool tp__conn_in_pool(const tp_conn_rec* c);
// Record of a valid handle, else null.
tp_conn_rec* tp__conn_lookup(tp_conn_rec* c, std::uint32_t serial);
// Gives the four buffers back to their context's pools.
void tp__conn_return_buffers(tp_conn_rec* c);
// Releases a connection: closewatcher (when notify), finalizer, socket, buffers, record.
void tp__conn_free(tp_conn_rec* c, int notify, int reason);
// Whether a failure of this connection is reported to the closewatcher: not while an
// encrypted connection is still negotiating.
bool tp__conn_notifies(const tp_conn_rec* c);
void tp__conn_io(tp_conn_rec* c, int canRead, int canWrite);
void tp__conn_close_tcpcontext_all(tcpcontext* ctx);

// Coders chosen per context (one record or one chunk per call).
int tp__decoder_plain(tp_conn_rec* c);
int tp__encoder_plain(tp_conn_rec* c);
int tp__decoder_blowfish(tp_conn_rec* c);
int tp__encoder_blowfish(tp_conn_rec* c);
int tp__decoder_rijndael(tp_conn_rec* c);
int tp__encoder_rijndael(tp_conn_rec* c);
void tp__cipher_release(tp_conn_rec* c);

// Record payload compression (Blowfish contexts only): one zlib stream per direction and
// connection, each record carrying one sync-flushed piece of it.
enum { TP__COMPRESS_CHUNK = 8000, TP__INFLATE_MAX = 8192 };
// Deflates n bytes into out; the compressed size or a negative code.
int tp__compress_piece(tp_conn_rec* c, const char* in, int n, char* out, int outCap);
// Inflates one record's payload into out; the plain size, or TP_EPROTOTOOLONG when it would
// exceed outCap, or another negative code for a corrupt stream.
int tp__inflate_piece(tp_conn_rec* c, const char* in, int n, char* out, int outCap);
void tp__compress_release(tp_conn_rec* c);

// --- transport-wide state -----------------------------------------------------------------

struct tp__stats {
    std::uint64_t bytesRead, bytesWritten, readCalls, writeCalls;
    std::uint64_t connects, closes, releases, timeouts, keyExchanges;
    std::uint64_t contextsCreated, contextsCleaned, logLines;
    std::uint64_t cipherBytes; // reset at the start of every I/O pass
};

struct tp__state {
    int started;
    int pid;
    int socketsFailed;
    char* scratch[2];
    int limitContexts;
    int limitConns;
    int limitArrays;
    tp__array* arrays;
    int arrayCount;
    int taskWorldPool;
    int connPool;
    int ctxPool;
    void* taskTable;
    std::int64_t startTime;
    int selectWidth;
    // clock
    std::int64_t nowSec;
    std::int64_t nowUsec;
    std::int64_t clockOffset; // seconds added to the system clock (tests move time with it)
    // serials and ticks
    std::uint32_t nextSerial;
    std::uint32_t tickCount;
    int waitUs;
    int idleWait;
    int rotationIndex;
    int rotationDivisor;
    int stopParse;
    // log
    int verbose;
    int rwLog;
    char logDir[256];
    long rotationSize;
    long rotationBytes;
    int rotationNumber;
    tp_error_hook_fn errorHook;
    tp__stats stats;
};

extern tp__state tp__g;

void tp__clock_refresh();
// Next serial: 1 after 0xFFFFFFFF, never 0.
std::uint32_t tp__next_serial();
// The adaptive wait after a tick with or without activity.
int tp__next_wait(int current, int activity, int idleWaitFlag);

// --- log ----------------------------------------------------------------------------------

void tp__log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tp__log_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tp__log_hexdump(const char* data, int len);

// Sets tp_last_error and returns the code, for the one-line failure paths.
inline int tp__fail(int code) {
    tp_last_error = code;
    return code;
}

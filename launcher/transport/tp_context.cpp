// Transport contexts: a set of client connections sharing buffer sizes, cipher and
// callbacks. Each context owns the pools of its connections' buffers.

#include <cstdio>
#include <cstring>

#include "launcher/transport/tp_internal.h"

namespace {

// The in-use test matters because a released context leaves its slot in the pool, where the
// pointer alone would still be found.
bool contextValid(const tcpcontext* ctx) {
    if (!tp__g.started || ctx == nullptr) {
        return false;
    }
    const int position = tp__array_position(tp__g.ctxPool, ctx);
    return position >= 0 && tp__array_is_used(tp__g.ctxPool, position);
}

// The port becomes part of the name, so prefix rb with port 8080 gives rb8080. The result is the
// pool index, negative on failure.
int createPool(const char* prefix, int port, std::size_t elemSize, int num) {
    char name[TP__ARRAY_NAME_MAX + 1];
    std::snprintf(name, sizeof name, "%s%d", prefix, port);
    return tp__array_create(name, elemSize, num);
}

// An index of -1 stands for a pool that was never created or is already gone, so this also works
// on a half-built context. Connections must have returned their buffers first.
void destroyPools(tcpcontext* ctx) {
    int* pools[5] = {&ctx->rbPool, &ctx->erbPool, &ctx->wbPool, &ctx->ewbPool, &ctx->statePool};
    for (int* index : pools) {
        if (*index >= 0) {
            tp__array_destroy(*index);
            *index = -1;
        }
    }
}

// Pools must be destroyed before this call: the memset loses their indices and leaves 0, which
// destroyPools would take for a real pool.
void releaseContext(tcpcontext* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    tp__array_free(tp__g.ctxPool, ctx);
}

// Picks decoder and encoder from the encryption flags; TP_OK or the code to fail with.
int chooseCoders(tcpcontext* ctx, int flags, int keyLen) {
    // If several cipher flags are set, Blowfish wins over Rijndael, and Rijndael over Twofish. The
    // key length is then judged for the cipher that won.
    const int cipherBits = flags & (TP_ENCRYPT_BLOWFISH | TP_ENCRYPT_RIJNDAEL | TP_ENCRYPT_TWOFISH);
    if (flags & TP_ENCRYPT_BLOWFISH) {
        ctx->decoder = tp__decoder_blowfish;
        ctx->encoder = tp__encoder_blowfish;
    } else if (flags & TP_ENCRYPT_RIJNDAEL) {
        ctx->decoder = tp__decoder_rijndael;
        ctx->encoder = tp__encoder_rijndael;
    } else if (flags & TP_ENCRYPT_TWOFISH) {
        tp__log_error("Fatal: Twofish algorithm is not supported now\n");
        return TP_ENOTSUPP;
    } else {
        ctx->decoder = tp__decoder_plain;
        ctx->encoder = tp__encoder_plain;
    }
    // Without a cipher flag any key length passes. Rijndael accepts 16, 24 or 32 bytes, so 24 is
    // fine and 20 ends in TP_EKEYLEN.
    bool keyOk = true;
    if (flags & TP_ENCRYPT_BLOWFISH) {
        keyOk = keyLen >= TP_BF_MIN_KEY && keyLen <= TP_BF_MAX_KEY;
    } else if (cipherBits != 0) {
        keyOk = keyLen == 16 || keyLen == 24 || keyLen == 32;
    }
    if (!keyOk) {
        tp__log_error("Fatal:1201 tcp: bad secret key length: %d\n", keyLen);
        return TP_EKEYLEN;
    }
    const bool onlyRecv = flags & TP_BLOCK_CIPHER_ONLY_RECV;
    const bool onlySend = flags & TP_BLOCK_CIPHER_ONLY_SEND;
    if (onlyRecv && onlySend) {
        tp__log_error("Fatal: cannot use TP_BLOCK_CIPHER_ONLY_RECV and "
                      "TP_BLOCK_CIPHER_ONLY_SEND at the same time\n");
        return TP_EINVAL;
    }
    // One-way encryption replaces the coder of the other direction with the plain one, so
    // receive-only still decrypts input but sends output as it is. This must come after the cipher
    // choice above, which sets both.
    if (onlyRecv) {
        ctx->encoder = tp__encoder_plain;
    }
    if (onlySend) {
        ctx->decoder = tp__decoder_plain;
    }
    return TP_OK;
}

} // namespace

// Arguments are checked first, then a context slot is taken, coders are chosen and pools are
// created. Each failure after the slot is taken gives it back, so the caller gets either a
// complete context or null.
tcpcontext* tp_tcpcontext_create(int serverFlag, const char* bindAddress, int port, int maxConn,
                                 int readLen, int writeLen, int idleTimeout, int encryptFlags,
                                 int secretKeyLen, int nonBlockingConnect, int noDelay,
                                 int stateBufferSize) {
    (void)bindAddress; // only a listening context binds
    if (!tp__g.started) {
        tp__fail(TP_ENOTINIT);
        return nullptr;
    }
    if (serverFlag != 0) {
        // The listening side of the transport is not part of this client.
        tp__fail(TP_ENOTSUPP);
        return nullptr;
    }
    // The upper bounds keep the + 8 used for the erb and ewb sizes inside an int: the largest
    // allowed length, 2147483639, becomes exactly 2147483647.
    if (maxConn < 1 || readLen < 1 || writeLen < 1 || idleTimeout < 0 || stateBufferSize < 0 ||
        secretKeyLen < 0 || secretKeyLen > TP__KEY_MAX || readLen > 0x7FFFFFFF - 8 ||
        writeLen > 0x7FFFFFFF - 8) {
        tp__fail(TP_EINVAL);
        return nullptr;
    }
    auto* ctx = static_cast<tcpcontext*>(tp__array_alloc(tp__g.ctxPool));
    if (ctx == nullptr) {
        return nullptr;
    }
    std::memset(ctx, 0, sizeof *ctx);
    ctx->poolPosition = tp__array_position(tp__g.ctxPool, ctx);
    ctx->port = port;
    ctx->maxConn = maxConn;
    ctx->readLen = readLen;
    ctx->writeLen = writeLen;
    ctx->idleTimeout = idleTimeout;
    ctx->encryptFlags = encryptFlags;
    ctx->secretKeyLen = secretKeyLen;
    ctx->nonBlockingConnect = nonBlockingConnect;
    ctx->noDelay = noDelay;
    ctx->stateBufferSize = stateBufferSize;
    // The memset left these at 0, which counts as a usable index, so they must be -1 before any
    // pool is created or destroyed.
    ctx->statePool = ctx->rbPool = ctx->erbPool = ctx->wbPool = ctx->ewbPool = -1;
    ctx->acceptEnabled = 1;
    ctx->framing.parseCount = 1;
    ctx->refreshOnRead = 1;

    // Done before any pool exists, so a bad flag or key length has only the slot to give back.
    int rc = chooseCoders(ctx, encryptFlags, secretKeyLen);
    if (rc < 0) {
        releaseContext(ctx);
        tp__fail(rc);
        return nullptr;
    }

    if (stateBufferSize > 0) {
        ctx->statePool =
            createPool("stateb", port, static_cast<std::size_t>(stateBufferSize), maxConn);
        if (ctx->statePool < 0) {
            tp__log_error("Fatal:1265 Memory shortage when creating tcpcontext state buffer\n");
        } else {
            tp__log_note("Note:10345 tp_tcpcontext_create could allocate state buffer.\n");
        }
    }
    // Each pool is attempted only if the one before it succeeded, and a failure passes -1 down the
    // chain. That is why testing ewbPool alone below shows whether all of them exist. Every pool
    // gets maxConn elements, one for each possible connection.
    if (stateBufferSize == 0 || ctx->statePool >= 0) {
        ctx->rbPool = createPool("rb", port, static_cast<std::size_t>(readLen), maxConn);
        ctx->erbPool = ctx->rbPool < 0 ? -1
                                       : createPool("erb", port,
                                                    static_cast<std::size_t>(readLen) + 8, maxConn);
        ctx->wbPool = ctx->erbPool < 0
                          ? -1
                          : createPool("wb", port, static_cast<std::size_t>(writeLen), maxConn);
        ctx->ewbPool =
            ctx->wbPool < 0
                ? -1
                : createPool("ewb", port, static_cast<std::size_t>(writeLen) + 8, maxConn);
    }
    if (ctx->ewbPool < 0) {
        destroyPools(ctx);
        releaseContext(ctx);
        tp__fail(TP_ENEEDARRAY);
        return nullptr;
    }
    ++tp__g.stats.contextsCreated;
    tp_last_error = TP_OK;
    return ctx;
}

// The order is fixed: connections return their buffers to the pools, so they go first, then the
// pools, then the slot that holds the pool indices. Finalizers run during the first step and can
// still use the context.
void tp_tcpcontext_cleanup(tcpcontext* ctx) {
    if (!contextValid(ctx)) {
        tp__fail(TP_EINVAL);
        return;
    }
    tp__conn_close_tcpcontext_all(ctx);
    destroyPools(ctx);
    releaseContext(ctx);
    ++tp__g.stats.contextsCleaned;
    tp_last_error = TP_OK;
}

// Connections copy the framing when they open, so the parser and record callback should be set
// before tcpcontext_connect; existing connections keep what they had.
void tp_tcpcontext_set_conn_parser(tcpcontext* ctx, tp_parser_fn parser, tp_record_fn record) {
    if (!contextValid(ctx)) {
        tp__fail(TP_EINVAL);
        return;
    }
    ctx->framing.parser = parser;
    ctx->framing.record = record;
    tp_last_error = TP_OK;
}

void tp_tcpcontext_set_closewatcher(tcpcontext* ctx, tp_closewatcher_fn closewatcher) {
    if (!contextValid(ctx)) {
        tp__fail(TP_EINVAL);
        return;
    }
    ctx->closewatcher = closewatcher;
    tp_last_error = TP_OK;
}

void tp_tcpcontext_set_finalizer(tcpcontext* ctx, tp_finalizer_fn finalizer) {
    if (!contextValid(ctx)) {
        tp__fail(TP_EINVAL);
        return;
    }
    ctx->finalizer = finalizer;
    tp_last_error = TP_OK;
}

void tp_tcpcontext_enable_accept(tcpcontext* ctx, int flag) {
    if (!contextValid(ctx)) {
        tp__fail(TP_EINVAL);
        return;
    }
    ctx->acceptEnabled = flag;
    tp__log_note("tp_tcpcontext_enable_accept: set flag %d to %p\n", flag, static_cast<void*>(ctx));
    tp_last_error = TP_OK;
}

// At least 1 is required, which is also the value a new context starts with.
int tp_tcpcontext_set_parse_count(tcpcontext* ctx, int parseCount) {
    if (!contextValid(ctx) || parseCount < 1) {
        return tp__fail(TP_EINVAL);
    }
    ctx->framing.parseCount = parseCount;
    return tp__fail(TP_OK);
}

int tp_tcpcontext_set_max_record_length(tcpcontext* ctx, int maxRecordLen, tp_toolong_fn cb) {
    if (!contextValid(ctx) || maxRecordLen < 0) {
        return tp__fail(TP_EINVAL);
    }
    ctx->framing.maxRecordLen = maxRecordLen;
    ctx->framing.tooLong = cb;
    return tp__fail(TP_OK);
}

int tp_tcpcontext_set_read_safety(tcpcontext* ctx, int readSafety) {
    if (!contextValid(ctx) || readSafety < 0) {
        return tp__fail(TP_EINVAL);
    }
    ctx->framing.readSafety = readSafety;
    return tp__fail(TP_OK);
}

// Any nonzero argument is stored as 1. A new context refreshes on reads but not on writes.
int tp_tcpcontext_set_idle_refresh(tcpcontext* ctx, int onRead, int onWrite) {
    if (!contextValid(ctx)) {
        return tp__fail(TP_EINVAL);
    }
    ctx->refreshOnRead = onRead != 0;
    ctx->refreshOnWrite = onWrite != 0;
    return tp__fail(TP_OK);
}

// Turning compression on requires the Blowfish flag and a large enough read buffer; turning it off
// succeeds on any valid context. Both requirements were fixed at creation, so a refused context
// has to be created anew with other arguments.
int tp_tcpcontext_set_compression(tcpcontext* ctx, int flag) {
    if (!contextValid(ctx)) {
        return tp__fail(TP_EINVAL);
    }
    if (flag != 0 && (ctx->encryptFlags & TP_ENCRYPT_BLOWFISH) == 0) {
        return tp__fail(TP_ENOTSUPP);
    }
    // A record inflates into the read buffer only when a whole piece fits there.
    if (flag != 0 && ctx->readLen < TP__INFLATE_MAX) {
        return tp__fail(TP_ETOOSMALL);
    }
    ctx->compress = flag != 0;
    return tp__fail(TP_OK);
}

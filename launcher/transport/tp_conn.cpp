// Client connections: handles and their validity, closing and the deferred release.

#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

#include "launcher/transport/tp_internal.h"

namespace {

// Nulling data marks the buffer as given back, so a second pass over the same record frees nothing
// twice, and a buffer that was never taken is skipped.
void returnBuffer(int pool, tp__iobuf* b) {
    if (b->data != nullptr) {
        tp__array_free(pool, b->data);
    }
    b->data = nullptr;
}

} // namespace

// Each buffer goes back to the pool it came from, found through c->ctx, so this must run before
// the record is wiped.
void tp__conn_return_buffers(tp_conn_rec* c) {
    tcpcontext* ctx = c->ctx;
    returnBuffer(ctx->rbPool, &c->rb);
    returnBuffer(ctx->erbPool, &c->erb);
    returnBuffer(ctx->wbPool, &c->wb);
    returnBuffer(ctx->ewbPool, &c->ewb);
}

// Whether the slot is in use is not asked here, so callers also compare the serial.
bool tp__conn_in_pool(const tp_conn_rec* c) {
    if (c == nullptr || !tp__g.started) {
        return false;
    }
    if (tp__array_position(tp__g.connPool, c) < 0) {
        tp__log_note("conn.c : bad pointer %p\n", static_cast<const void*>(c));
        return false;
    }
    return true;
}

// The pool test comes before c->serial is read, so a foreign pointer is not followed. A handle
// kept with serial 7 yields null once its record is freed (serial 0) or reused under serial 8.
tp_conn_rec* tp__conn_lookup(tp_conn_rec* c, std::uint32_t serial) {
    if (c == nullptr || serial == 0 || !tp__conn_in_pool(c) || c->serial != serial) {
        return nullptr;
    }
    return c;
}

bool tp__conn_notifies(const tp_conn_rec* c) {
    return !c->encrypted || c->keyexState == TP_KEYEX_STATE_DONE;
}

// The notify flag gates only the closewatcher; a finalizer runs either way. Both callbacks run
// before anything is torn down, so they still see the socket, the buffers and a serial that passes
// tp__conn_lookup.
void tp__conn_free(tp_conn_rec* c, int notify, int reason) {
    if (c == nullptr || c->serial == 0) {
        return;
    }
    if (tp__array_position(tp__g.connPool, c) < 0) {
        tp__log_note("conn.c : bad pointer %p\n", static_cast<void*>(c));
        return;
    }
    if (notify && c->closewatcher != nullptr) {
        c->closewatcher(c, c->serial, reason);
    }
    if (c->finalizer != nullptr) {
        tp__log_note("tp_conn_free: calling finalizer serial: %d\n", static_cast<int>(c->serial));
        c->finalizer(c, c->serial);
    }
    // A callback may have released the record already (for example by cleaning up).
    if (c->serial == 0) {
        return;
    }
    // Kept in a local because the memset below wipes c->ctx, while the state pool and the
    // connInUse count are still reached through it.
    tcpcontext* ctx = c->ctx;
    if (c->fd >= 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
    }
    tp__conn_return_buffers(c);
    c->serial = 0;
    tp__cipher_release(c);
    tp__compress_release(c);
    c->decoderReady = 0;
    c->encoderReady = 0;
    if (c->stateBuffer != nullptr) {
        std::memset(c->stateBuffer, 0, static_cast<std::size_t>(ctx->stateBufferSize));
        tp__array_free(ctx->statePool, c->stateBuffer);
        tp__log_note("Note:10347 freed state buffer for conn\n");
    }
    --ctx->connInUse;
    ++tp__g.stats.releases;
    std::memset(c, 0, sizeof *c);
    tp__array_free(tp__g.connPool, c);
}

// A connection that was closed but not yet released still counts as valid, since its serial stays
// until tp__conn_free.
int tp_conn_is_valid(conn_t ct) {
    if (ct.c == nullptr || ct.serial == 0) {
        return 0;
    }
    if (!tp__conn_in_pool(ct.c)) {
        return 0;
    }
    return ct.c->serial == ct.serial ? 1 : 0;
}

void tp_conn_clear(conn_t* ct) {
    if (ct != nullptr) {
        *ct = conn_t{nullptr, 0};
    }
}

// Only marks the record: socket and buffers stay until tp__conn_free runs. From here on conn_write
// answers TP_ECLOSED, and a second close reports TP_EALREADY without counting again.
void tp_conn_close(conn_t ct) {
    tp_conn_rec* c = tp__conn_lookup(ct.c, ct.serial);
    if (c == nullptr) {
        tp__fail(TP_EINVAL);
        return;
    }
    if (c->closed) {
        tp__log_note("tp_conn_close: already closed serial: %d\n", static_cast<int>(ct.serial));
        tp__fail(TP_EALREADY);
        return;
    }
    c->closed = 1;
    ++tp__g.stats.closes;
    tp_last_error = TP_OK;
}

void tp_conn_set_idle_limit(conn_t ct, int seconds) {
    tp_conn_rec* c = tp__conn_lookup(ct.c, ct.serial);
    if (c == nullptr || seconds < 0) {
        tp__fail(TP_EINVAL);
        return;
    }
    c->idleTimeout = seconds;
    tp_last_error = TP_OK;
}

// Null has two meanings: a bad handle sets TP_EINVAL, while a context created without state
// buffers gives null with TP_OK.
void* tp_conn_state_buffer(conn_t ct) {
    tp_conn_rec* c = tp__conn_lookup(ct.c, ct.serial);
    if (c == nullptr) {
        tp__fail(TP_EINVAL);
        return nullptr;
    }
    tp_last_error = TP_OK;
    return c->stateBuffer;
}

int tp_conn_socket(conn_t ct) {
    tp_conn_rec* c = tp__conn_lookup(ct.c, ct.serial);
    if (c == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    tp_last_error = TP_OK;
    return c->fd;
}

int tp_conn_write_space(conn_t ct) {
    tp_conn_rec* c = tp__conn_lookup(ct.c, ct.serial);
    if (c == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    tp_last_error = TP_OK;
    // Zero here is not an error: tp_last_error stays TP_OK, and the caller may ask again once the
    // connection is ready.
    if (!c->connected || (c->encrypted && c->keyexState != TP_KEYEX_STATE_DONE)) {
        return 0;
    }
    return tp__iobuf_free(&c->wb);
}

// Queues the bytes in wb and sends nothing itself. The order of checks decides the code: an
// encrypted connection still exchanging keys reports TP_ENEGOTIATION even if it is not connected
// yet. A null data pointer is accepted when len is 0.
int conn_write(tp_conn_rec* c, std::uint32_t serial, const char* data, int len) {
    if (c == nullptr || !tp__conn_in_pool(c) || len < 0 || (data == nullptr && len > 0)) {
        return tp__fail(TP_EINVAL);
    }
    if (c->serial != serial) {
        return tp__fail(TP_ESERIAL);
    }
    if (c->encrypted && c->keyexState != TP_KEYEX_STATE_DONE) {
        return tp__fail(TP_ENEGOTIATION);
    }
    if (!c->connected) {
        return tp__fail(TP_ENOTREADY);
    }
    if (c->closed) {
        return tp__fail(TP_ECLOSED);
    }
    if (tp__iobuf_append(&c->wb, data, len) < 0) {
        return tp__fail(TP_EFULL);
    }
    if (tp__g.rwLog) {
        tp__log_error("\nconn_write(serial:%d len:%d)\n", static_cast<int>(serial), len);
    }
    return tp__fail(TP_OK);
}

void tp__conn_close_tcpcontext_all(tcpcontext* ctx) {
    int closed = 0;
    const int count = tp__array_count(tp__g.connPool);
    for (int i = 0; i < count; ++i) {
        if (!tp__array_is_used(tp__g.connPool, i)) {
            continue;
        }
        auto* c = static_cast<tp_conn_rec*>(tp__array_at(tp__g.connPool, i));
        if (c->ctx != ctx) {
            continue;
        }
        c->closed = 1;
        ++tp__g.stats.closes;
        tp__log_note("tp_conn_close_tcpcontext_all: closed serial %d\n",
                     static_cast<int>(c->serial));
        // Passing 0 for notify keeps the closewatcher silent, but finalizers still run for each
        // connection of the context.
        tp__conn_free(c, 0, TP_CLOSE_DRAINED);
        ++closed;
    }
    tp__log_note("tp_conn_close_tcpcontext_all: closed %d connections\n", closed);
}

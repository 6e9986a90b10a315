// Client connections: connecting, handles and their validity, closing and the deferred
// release.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher/transport/tp_internal.h"

namespace {

enum { kSendBufferSize = 32768, kSendLowWater = 16384 };

// Raises SO_SNDBUF to at least size; failures are only logged.
int setSendBuffer(int fd, int size) {
    int now = 0;
    socklen_t len = sizeof now;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &now, &len) != 0) {
        tp__log_error("tp_set_so_sndbuf: cannot getsockopt():%s\n", std::strerror(errno));
        return TP_ESETSOCKOPT;
    }
    if (now >= size) {
        return TP_OK;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        tp__log_error("tp_set_so_sndbuf: cannot set SO_SNDBUF to %d ( now %d )\n", size, now);
        return TP_ESETSOCKOPT;
    }
    return TP_OK;
}

// Linux keeps SO_SNDLOWAT fixed at one byte and says so with ENOPROTOOPT; that is the
// platform's answer, not a failure worth a line on every connect.
int setSendLowWater(int fd, int size) {
    int now = 0;
    socklen_t len = sizeof now;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDLOWAT, &now, &len) != 0) {
        tp__log_error("cannot getsockopt(SO_SNDLOWAT):%s\n", std::strerror(errno));
        return TP_ESETSOCKOPT;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDLOWAT, &size, sizeof size) != 0) {
        if (errno == ENOPROTOOPT) {
            return TP_OK;
        }
        tp__log_error("cannot set SO_SNDLOWAT to %d\n", size);
        return TP_ESETSOCKOPT;
    }
    return TP_OK;
}

bool resolveHost(const char* host, in_addr* address) {
    if (inet_pton(AF_INET, host, address) == 1) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        tp__log_error("Fatal:1260 win32 fatal: gethostbyname() error:%s\n", gai_strerror(rc));
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

void returnBuffer(int pool, tp__iobuf* b) {
    if (b->data != nullptr) {
        tp__array_free(pool, b->data);
    }
    b->data = nullptr;
}

void returnBuffers(tp_conn_rec* c) {
    tcpcontext* ctx = c->ctx;
    returnBuffer(ctx->rbPool, &c->rb);
    returnBuffer(ctx->erbPool, &c->erb);
    returnBuffer(ctx->wbPool, &c->wb);
    returnBuffer(ctx->ewbPool, &c->ewb);
}

bool takeBuffer(int pool, tp__iobuf* b, int cap) {
    char* storage = static_cast<char*>(tp__array_alloc(pool));
    if (storage == nullptr) {
        return false;
    }
    tp__iobuf_attach(b, storage, cap);
    return true;
}

// Undoes a connect that failed after the record was taken: no closewatcher.
void abandonRecord(tp_conn_rec* c) {
    tcpcontext* ctx = c->ctx;
    returnBuffers(c);
    if (c->stateBuffer != nullptr) {
        tp__array_free(ctx->statePool, c->stateBuffer);
    }
    --ctx->connInUse;
    std::memset(c, 0, sizeof *c);
    tp__array_free(tp__g.connPool, c);
}

conn_t nullConn(int code) {
    tp_last_error = code;
    return conn_t{nullptr, 0};
}

} // namespace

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

tp_conn_rec* tp__conn_lookup(tp_conn_rec* c, std::uint32_t serial) {
    if (c == nullptr || serial == 0 || !tp__conn_in_pool(c) || c->serial != serial) {
        return nullptr;
    }
    return c;
}

bool tp__conn_notifies(const tp_conn_rec* c) {
    return !c->encrypted || c->keyexState == TP_KEYEX_STATE_DONE;
}

conn_t tcpcontext_connect(tcpcontext* ctx, const char* host, int port) {
    if (!tp__g.started) {
        return nullConn(TP_ENOTINIT);
    }
    if (ctx == nullptr || host == nullptr || port < 0 || port > 65535 ||
        tp__array_position(tp__g.ctxPool, ctx) < 0) {
        return nullConn(TP_EINVAL);
    }
    tp__clock_refresh();

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullConn(TP_ESOCKET);
    }
    if (ctx->nonBlockingConnect) {
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            tp__log_error("osdep.c: cannot ioctlsocket for FIONBIO\n");
            close(fd);
            return nullConn(TP_ESETSOCKOPT);
        }
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
        tp__log_error("warning: failed to set KEEPALIVE socket option\n");
    }
    if (ctx->connInUse >= ctx->maxConn) {
        close(fd);
        tp__log_error("error: cannot over max conn, conn_in_use=%d, max_conn=%d\n", ctx->connInUse,
                      ctx->maxConn);
        return nullConn(TP_EFULL);
    }

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = resolveHost(host, &remote.sin_addr) ? 0 : -1;
    if (rc == 0) {
        do {
            rc = connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        } while (rc != 0 && errno == EINTR && !ctx->nonBlockingConnect);
        if (rc != 0 && ctx->nonBlockingConnect && errno == EINPROGRESS) {
            rc = 0;
        }
    }
    if (rc != 0) {
        close(fd);
        tp__log_note("tcp.c : connect: returning null_ct %p, %d\n", static_cast<void*>(nullptr), 0);
        return nullConn(TP_ECONNECT);
    }
    sockaddr_in local{};
    socklen_t localLen = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
        tp__log_note("Warning: getosockname() fail(connect):%d\n", errno);
        std::memset(&local, 0, sizeof local);
    }
    tp__log_note("Note:10202 connect ok on %d\n", fd);

    auto* c = static_cast<tp_conn_rec*>(tp__array_alloc(tp__g.connPool));
    if (c == nullptr) {
        close(fd);
        return nullConn(TP_EFULL);
    }
    std::memset(c, 0, sizeof *c);
    c->ctx = ctx;
    ++ctx->connInUse;
    if (ctx->statePool >= 0) {
        c->stateBuffer = tp__array_alloc(ctx->statePool);
        if (c->stateBuffer == nullptr) {
            tp__log_error("Bug:7112 connect: statebuf shortage\n");
            abandonRecord(c);
            close(fd);
            return nullConn(TP_ENOMEM);
        }
        std::memset(c->stateBuffer, 0, static_cast<std::size_t>(ctx->stateBufferSize));
    }

    c->encrypted = ctx->encryptFlags != 0;
    c->fd = fd;
    c->connected = ctx->nonBlockingConnect ? 0 : 1;
    c->remote = remote;
    c->local = local;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &remote.sin_addr, dotted, sizeof dotted);
    std::snprintf(c->remoteText, sizeof c->remoteText, "%s:%d", dotted, port);
    c->secretKeyLen = ctx->secretKeyLen;
    c->decoder = ctx->decoder;
    c->encoder = ctx->encoder;
    c->framing = ctx->framing;
    c->closewatcher = ctx->closewatcher;
    c->finalizer = ctx->finalizer;
    c->refreshOnRead = ctx->refreshOnRead;
    c->refreshOnWrite = ctx->refreshOnWrite;
    c->compress = ctx->compress;
    c->lastAccess = tp__g.nowSec;
    c->idleTimeout = ctx->idleTimeout;
    c->poolPosition = tp__array_position(tp__g.connPool, c);
    c->serial = tp__next_serial();

    if (!takeBuffer(ctx->rbPool, &c->rb, ctx->readLen) ||
        !takeBuffer(ctx->erbPool, &c->erb, ctx->readLen + 8) ||
        !takeBuffer(ctx->wbPool, &c->wb, ctx->writeLen) ||
        !takeBuffer(ctx->ewbPool, &c->ewb, ctx->writeLen + 8)) {
        tp__log_note("connect: cannot allocate send/recv buf\n");
        abandonRecord(c);
        close(fd);
        return nullConn(TP_ENOMEM);
    }
    if (ctx->noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        tp__log_note("Fatal:1213 setsockopt() fail: %s\n", std::strerror(errno));
        abandonRecord(c);
        close(fd);
        return nullConn(TP_ESETSOCKOPT);
    }
    if (setSendBuffer(fd, kSendBufferSize) < 0) {
        tp__log_note("tcpcontext_connect: cannot set so_sndbuf. ignoring.\n");
    }
    if (setSendLowWater(fd, kSendLowWater) < 0) {
        tp__log_note("tcpcontext_connect: cannot set so_sndlowat. ignoring.\n");
    }
    if (c->encrypted) {
        rc = keyex_start_client(c);
        if (rc < 0) {
            tp__log_error("Fatal:1214 keyex_start_client fail on fd:%d\n", fd);
            abandonRecord(c);
            close(fd);
            return nullConn(rc);
        }
    }
    ++tp__g.stats.connects;
    tp_last_error = TP_OK;
    return conn_t{c, c->serial};
}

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
    tcpcontext* ctx = c->ctx;
    if (c->fd >= 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
    }
    returnBuffers(c);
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
    if (!c->connected || (c->encrypted && c->keyexState != TP_KEYEX_STATE_DONE)) {
        return 0;
    }
    return tp__iobuf_free(&c->wb);
}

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
        tp__conn_free(c, 0, TP_CLOSE_DRAINED);
        ++closed;
    }
    tp__log_note("tp_conn_close_tcpcontext_all: closed %d connections\n", closed);
}

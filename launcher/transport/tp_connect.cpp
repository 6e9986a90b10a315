// Opening a client connection: socket, connect, the record and its buffers, and the start
// of the key exchange. A failure at any step leaves nothing allocated.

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

// Both are byte counts for the socket options set at the end of a connect; the low-water mark is
// half the buffer.
enum { kSendBufferSize = 32768, kSendLowWater = 16384 };

// Raises SO_SNDBUF to at least size; failures are only logged.
int setSendBuffer(int fd, int size) {
    int now = 0;
    socklen_t len = sizeof now;
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &now, &len) != 0) {
        tp__log_error("tp_set_so_sndbuf: cannot getsockopt():%s\n", std::strerror(errno));
        return TP_ESETSOCKOPT;
    }
    // A buffer that is already larger is left alone: at 65536 nothing is set, while at 16384 the
    // call below asks for 32768.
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

// A dotted address is parsed directly and needs no lookup. Any other name goes to getaddrinfo,
// which blocks until it has an answer, even when the context asks for non-blocking connects.
bool resolveHost(const char* host, in_addr* address) {
    if (inet_pton(AF_INET, host, address) == 1) {
        return true;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below correct. Only the
    // first result is used.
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

// On failure b is left untouched, so in a zeroed record its data stays null and
// tp__conn_return_buffers can tell which buffers were taken. The cap must not exceed the element
// size of the pool.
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
    // The context is read first because the memset below clears it. The socket is not closed here,
    // so each caller closes fd itself; the finalizer is not run either.
    tcpcontext* ctx = c->ctx;
    tp__conn_return_buffers(c);
    if (c->stateBuffer != nullptr) {
        tp__array_free(ctx->statePool, c->stateBuffer);
    }
    --ctx->connInUse;
    std::memset(c, 0, sizeof *c);
    tp__array_free(tp__g.connPool, c);
}

// The zero serial makes the result a handle that tp__conn_lookup and tp_conn_is_valid both reject,
// so callers learn the reason from tp_last_error.
conn_t nullConn(int code) {
    tp_last_error = code;
    return conn_t{nullptr, 0};
}

} // namespace

// Until the record is taken, a failure has only the socket to close; after that it must also go
// through abandonRecord. With a non-blocking context the returned handle may belong to a
// connection that is still being established.
conn_t tcpcontext_connect(tcpcontext* ctx, const char* host, int port) {
    if (!tp__g.started) {
        return nullConn(TP_ENOTINIT);
    }
    // The context is checked against its pool before any field is read, so a null, foreign or
    // already released pointer ends in TP_EINVAL.
    const int ctxPosition = tp__array_position(tp__g.ctxPool, ctx);
    if (host == nullptr || port < 0 || port > 65535 || ctxPosition < 0 ||
        !tp__array_is_used(tp__g.ctxPool, ctxPosition)) {
        return nullConn(TP_EINVAL);
    }
    tp__clock_refresh();

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullConn(TP_ESOCKET);
    }
    // The flag has to be set before connect, otherwise that call would wait for the peer.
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
    // Checked before the lookup and the connect, so a full context costs no network traffic. The
    // buffer pools hold maxConn elements each, so staying under this limit also keeps them
    // sufficient.
    if (ctx->connInUse >= ctx->maxConn) {
        close(fd);
        tp__log_error("error: cannot over max conn, conn_in_use=%d, max_conn=%d\n", ctx->connInUse,
                      ctx->maxConn);
        return nullConn(TP_EFULL);
    }

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // The range check above guarantees that the port fits 16 bits, so the cast loses nothing.
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    int rc = resolveHost(host, &remote.sin_addr) ? 0 : -1;
    if (rc == 0) {
        do {
            rc = connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        } while (rc != 0 && errno == EINTR && !ctx->nonBlockingConnect);
        // EINPROGRESS means the attempt is under way, so it counts as success here; the record
        // then starts with connected at 0.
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
    // The local address is not needed to go on, so a failure only leaves it zeroed.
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
    // Zeroing makes every later failure simple to undo: buffer and state pointers are null until
    // they are really taken.
    std::memset(c, 0, sizeof *c);
    c->ctx = ctx;
    // Raised before the first step that can fail, because abandonRecord lowers it again.
    ++ctx->connInUse;
    if (ctx->statePool >= 0) {
        c->stateBuffer = tp__array_alloc(ctx->statePool);
        if (c->stateBuffer == nullptr) {
            tp__log_error("Bug:7112 connect: statebuf shortage\n");
            abandonRecord(c);
            close(fd);
            return nullConn(TP_ENOMEM);
        }
        // Pool storage is reused, so each connection must start with a cleared state buffer.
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
    // These settings are copied, so a later setter on the context changes them only for
    // connections opened afterwards.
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

    // The capacities repeat the element sizes the pools were created with: a readLen of 4096 gives
    // 4096 for rb and 4104 for erb. Evaluation stops at the first shortage, leaving the remaining
    // buffers null for abandonRecord to skip.
    if (!takeBuffer(ctx->rbPool, &c->rb, ctx->readLen) ||
        !takeBuffer(ctx->erbPool, &c->erb, ctx->readLen + 8) ||
        !takeBuffer(ctx->wbPool, &c->wb, ctx->writeLen) ||
        !takeBuffer(ctx->ewbPool, &c->ewb, ctx->writeLen + 8)) {
        tp__log_note("connect: cannot allocate send/recv buf\n");
        abandonRecord(c);
        close(fd);
        return nullConn(TP_ENOMEM);
    }
    // Unlike keepalive and the two send options below, a requested TCP_NODELAY that cannot be set
    // fails the connect.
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
    // Started last, when the serial, the coders and all four buffers are in place. A failure hands
    // the exchange's own code to the caller.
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

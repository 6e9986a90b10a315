// One I/O pass of a connection: read, write, decipher, encipher, parse.

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "launcher/transport/tp_internal.h"

namespace {

// A failed connection goes straight to release; the closewatcher hears of it only once the
// connection was usable.
void releaseFailed(tp_conn_rec* c, int reason) {
    tp__conn_free(c, tp__conn_notifies(c) ? 1 : 0, reason);
}

// Returns false when the connection was released.
bool readPass(tp_conn_rec* c) {
    // A full erb is not an error: nothing is read, and the bytes wait in the socket until decoding
    // has made room.
    int n = tp__iobuf_free(&c->erb);
    if (n > TP_IO_CHUNK) {
        n = TP_IO_CHUNK;
    }
    if (n <= 0) {
        return true;
    }
    // n is at most the free space, so the bytes fit, though unread ones may first be moved to the
    // front.
    char* at = tp__iobuf_reserve(&c->erb, n);
    ssize_t got;
    do {
        got = recv(c->fd, at, static_cast<std::size_t>(n), 0);
    } while (got < 0 && errno == EINTR);
    ++tp__g.stats.readCalls;
    // Nothing to read at the moment, so the connection stays. A result of 0, by contrast, means
    // the peer has ended its side, and leads to release below.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
    }
    if (got <= 0) {
        if (got == 0) {
            tp__log_note("Note:10320 conn_t detected EOF on fd %d addr:%s\n", c->fd, c->remoteText);
        } else {
            tp__log_note("Note:10321 conn_t detected read error on fd %d addr:%s\n", c->fd,
                         c->remoteText);
        }
        releaseFailed(c, TP_CLOSE_PEER);
        return false;
    }
    tp__iobuf_commit(&c->erb, static_cast<int>(got));
    if (c->refreshOnRead) {
        c->lastAccess = tp__g.nowSec;
    }
    tp__g.stats.bytesRead += static_cast<std::uint64_t>(got);
    if (tp__g.rwLog) {
        tp__log_error("\nread() %d bytes from %d (%s)\n", static_cast<int>(got), c->fd,
                      c->remoteText);
        tp__log_hexdump(at, static_cast<int>(got));
    }
    return true;
}

bool writePass(tp_conn_rec* c) {
    // The first writable event only marks the connection as established and records its local
    // address; bytes waiting in ewb go out from a later pass on.
    if (!c->connected) {
        c->connected = 1;
        socklen_t len = sizeof c->local;
        getsockname(c->fd, reinterpret_cast<sockaddr*>(&c->local), &len);
        return true;
    }
    int n = tp__iobuf_used(&c->ewb);
    if (n > TP_IO_CHUNK) {
        n = TP_IO_CHUNK;
    }
    if (n <= 0) {
        return true;
    }
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which ends
        // the process by default; with it, send just fails with an error.
        sent = send(c->fd, tp__iobuf_front(&c->ewb), static_cast<std::size_t>(n), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    ++tp__g.stats.writeCalls;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
    }
    if (tp__g.rwLog) {
        tp__log_error("\nwrite(%d,...,%d) returns %d (%s)\n", c->fd, n, static_cast<int>(sent),
                      c->remoteText);
        if (sent > 0) {
            tp__log_hexdump(tp__iobuf_front(&c->ewb), static_cast<int>(sent));
        }
    }
    if (sent <= 0) {
        tp__log_note("conn.c: os error is '%s' writelen is %d\n", std::strerror(errno), n);
        tp__log_note("Note:10322 conn_t detected write error on fd %d (%s) addr:%s\n", c->fd,
                     std::strerror(errno), c->remoteText);
        releaseFailed(c, TP_CLOSE_PEER);
        return false;
    }
    // The socket may take less than was offered: if 60 of 100 bytes were sent, the other 40 stay
    // at the front of ewb for a later pass.
    tp__iobuf_consume(&c->ewb, static_cast<int>(sent));
    if (c->refreshOnWrite) {
        c->lastAccess = tp__g.nowSec;
    }
    tp__g.stats.bytesWritten += static_cast<std::uint64_t>(sent);
    return true;
}

bool decipherPass(tp_conn_rec* c) {
    if (!c->encrypted || c->keyexState == TP_KEYEX_STATE_DONE) {
        // Limits the work of one connection per pass: with parseCount 4 the decoder is called at
        // most five times, and what is left in erb waits.
        for (int i = 0; i < c->framing.parseCount + 1 && tp__iobuf_used(&c->erb) > 0; ++i) {
            const int rc = c->decoder(c);
            if (rc < 0) {
                tp__log_note("Note:10324 conn_t detected decoding error on fd %d error code: %d\n",
                             c->fd, rc);
                tp__conn_free(c, 1, TP_CLOSE_DECODE);
                return false;
            }
        }
        return true;
    }
    // Until the key exchange is done, the bytes in erb are negotiation messages and must not reach
    // the decoder. The closewatcher is not told of a failure here, as the connection was never
    // usable.
    const int rc = keyex_finish_client(c);
    if (rc < 0) {
        tp__log_note("Note:10323 conn_t detected encryption negotiation error on fd %d error "
                     "code:%d\n",
                     c->fd, rc);
        tp__conn_free(c, 0, TP_CLOSE_DECODE);
        return false;
    }
    return true;
}

bool parsePass(tp_conn_rec* c) {
    if (c->framing.parser == nullptr) {
        tp__log_note("Warning:4300 tp_conn_io: conn does not have parser function. use "
                     "tp_tcpcontext_set_conn_parser\n");
        return true;
    }
    // Records stay in rb until wb has at least readSafety bytes free, which leaves the callbacks
    // room to queue replies.
    if (tp__iobuf_free(&c->wb) < c->framing.readSafety) {
        return true;
    }
    const std::uint32_t serial = c->serial;
    tp__g.stopParse = 0;
    for (int i = 0; i < c->framing.parseCount; ++i) {
        const int rc = c->framing.parser(c, serial);
        // Tested before rc, because a callback may have released the connection and still returned
        // a negative code; acting on that code would release it a second time.
        if (c->serial != serial) {
            return false; // released by the callback
        }
        if (rc < 0) {
            tp__log_note("Note:10326 conn_t detected protocol error on fd %d error code: %d\n",
                         c->fd, rc);
            tp__conn_free(c, 1, TP_CLOSE_PROTOCOL);
            return false;
        }
        if (tp__g.stopParse || tp__iobuf_used(&c->rb) == 0) {
            break;
        }
    }
    tp__g.stopParse = 0;
    return true;
}

} // namespace

// Bytes move one stage at a time: socket to erb, erb to rb, rb to the callbacks, and on the way
// out wb to ewb to socket. Sending comes before enciphering, and enciphering before parsing, so a
// reply queued by a callback is enciphered in a later pass and sent in one after that. A pass
// function that returns false has released c, which must then be left alone.
void tp__conn_io(tp_conn_rec* c, int canRead, int canWrite) {
    const std::uint32_t serial = c->serial;
    tp__g.stats.cipherBytes = 0;
    if (canRead && !readPass(c)) {
        return;
    }
    if (canWrite && !writePass(c)) {
        return;
    }
    if (tp__iobuf_used(&c->erb) > 0 && !decipherPass(c)) {
        return;
    }
    const int pending = tp__iobuf_used(&c->wb);
    // The encoder runs only when ewb can take all pending bytes and 8 more: 100 pending bytes need
    // 108 free. Otherwise they stay in wb for a later pass.
    if (pending > 0 && tp__iobuf_free(&c->ewb) >= pending + 8) {
        const int rc = c->encoder(c);
        if (rc < 0) {
            tp__log_note("Note:10325 conn_t detected encoding error on fd %d error code: %d\n",
                         c->fd, rc);
            tp__conn_free(c, 1, TP_CLOSE_ENCODE);
            return;
        }
    }
    if (c->serial == serial && tp__iobuf_used(&c->rb) > 0) {
        parsePass(c);
    }
}

// The service tick: readiness wait, one I/O pass per connection, idle time-outs, deferred
// releases and the adaptive wait.

#include <cerrno>
#include <cstring>

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "launcher/transport/tp_internal.h"

namespace {

// A readiness set limited to TP_MAX_WATCHED sockets; a full set ignores further sockets.
struct WatchSet {
    // The sockets to ask about go in here, and select overwrites it with the ready ones.
    fd_set fds;
    int count;
    // Highest descriptor added, -1 while the set is empty; select needs this plus one as its
    // width.
    int maxFd;
};

void watchClear(WatchSet* set) {
    FD_ZERO(&set->fds);
    set->count = 0;
    set->maxFd = -1;
}

void watchAdd(WatchSet* set, int fd) {
    // FD_SET on a descriptor outside 0 to FD_SETSIZE - 1 would write outside the set, so such a
    // socket is left out.
    if (set->count >= TP_MAX_WATCHED || fd < 0 || fd >= FD_SETSIZE) {
        return;
    }
    FD_SET(fd, &set->fds);
    ++set->count;
    if (fd > set->maxFd) {
        set->maxFd = fd;
    }
}

// Waits for readiness; false when nothing is ready or the wait failed. An empty set returns
// at once, as the platform's select does on the system the transport was made for, so that
// an application without connections never sleeps inside a tick.
bool waitReady(WatchSet* set, bool forRead, long micros) {
    if (set->count == 0) {
        return false;
    }
    timeval timeout{0, micros};
    // With maxFd 11 the width is 12, unless selectWidth is smaller.
    const int width = set->maxFd + 1 < tp__g.selectWidth ? set->maxFd + 1 : tp__g.selectWidth;
    const int rc = select(width, forRead ? &set->fds : nullptr, forRead ? nullptr : &set->fds,
                          nullptr, &timeout);
    if (rc <= 0) {
        // After an error select leaves the set undefined, so it is emptied before a caller can
        // test it.
        FD_ZERO(&set->fds);
        return false;
    }
    return true;
}

// Returns null for an unused slot, so both passes of tp_tick can step over holes in the pool.
tp_conn_rec* connAt(int position) {
    if (!tp__array_is_used(tp__g.connPool, position)) {
        return nullptr;
    }
    return static_cast<tp_conn_rec*>(tp__array_at(tp__g.connPool, position));
}

bool idleTooLong(const tp_conn_rec* c) {
    // The comparison is strict: at nowSec 1000 with a time-out of 30, a last access at 969 is too
    // old and one at 970 is not.
    return c->lastAccess < tp__g.nowSec - c->idleTimeout;
}

// Step 4 of the context pass for one connection; true when it showed activity.
bool prepareConnection(tp_conn_rec* c, WatchSet* readSet, WatchSet* writeSet) {
    const bool outputPending = tp__iobuf_used(&c->wb) > 0 || tp__iobuf_used(&c->ewb) > 0;
    if (!c->closed) {
        bool activity = false;
        // A pending connect finishes by making the socket writable, so an unconnected socket is
        // watched even with ewb empty.
        if (tp__iobuf_used(&c->ewb) > 0 || !c->connected) {
            activity = true;
            // Spreads write checks over the ticks: with a divisor of 4, position 6 is watched only
            // when the index is 2. A divisor of 1 lets each position through.
            if (c->poolPosition % tp__g.rotationDivisor == tp__g.rotationIndex) {
                watchAdd(writeSet, c->fd);
            }
        }
        // With erb full there is no room for more input, so the socket is not watched for reading.
        if (tp__iobuf_free(&c->erb) > 0) {
            watchAdd(readSet, c->fd);
        }
        return activity;
    }
    // A closed connection is kept until wb and ewb are both empty, or until it has been idle too
    // long.
    if (!outputPending) {
        if (tp__conn_notifies(c)) {
            tp__log_note("tcp.c: conn_free(c,1) and continue 1.\n");
            tp__conn_free(c, 1, TP_CLOSE_DRAINED);
        } else {
            tp__log_note("tcp.c: conn_free(c,0) and continue 1.\n");
            tp__conn_free(c, 0, TP_CLOSE_DRAINED);
        }
        return false;
    }
    if (idleTooLong(c)) {
        tp__log_note("tcp.c: absolute close_timeout for ser:%d! calling closewatcher 2.\n",
                     static_cast<int>(c->serial));
        tp__conn_free(c, tp__conn_notifies(c) ? 1 : 0, TP_CLOSE_IDLE);
        tp__log_note("tcp.c: conn_free(c,1) and continue 2.\n");
        return false;
    }
    if (tp__iobuf_used(&c->ewb) > 0) {
        tp__log_note("tcp.c: check if I can write/read some data to client while closed_flag is "
                     "true.. ser:%d.\n",
                     static_cast<int>(c->serial));
        watchAdd(readSet, c->fd);
        watchAdd(writeSet, c->fd);
        return true;
    }
    // Only wb holds data here. No socket is watched, but the second pass still calls tp__conn_io
    // with both flags 0.
    return false;
}

} // namespace

void tp_tick() {
    ++tp__g.tickCount;
    if (!tp__g.started) {
        tp__clock_refresh();
        return;
    }
    // The divisor must not be 0; it starts as 1, which keeps the index at 0.
    tp__g.rotationIndex = (tp__g.rotationIndex + 1) % tp__g.rotationDivisor;

    WatchSet readSet;
    WatchSet writeSet;
    watchClear(&readSet);
    watchClear(&writeSet);
    bool activity = false;

    const int count = tp__array_count(tp__g.connPool);
    int remaining = tp__array_used_count(tp__g.connPool);
    for (int i = 0; i < count && remaining > 0; ++i) {
        tp_conn_rec* c = connAt(i);
        if (c != nullptr) {
            --remaining;
            // The call stands left of ||, because on the right it would be skipped once activity
            // is true.
            activity = prepareConnection(c, &readSet, &writeSet) || activity;
        }
    }

    // Only the read wait may sleep; the write check polls with 0, so a tick waits at most once.
    const bool anyReadable = waitReady(&readSet, true, tp__g.waitUs);
    const bool anyWritable = waitReady(&writeSet, false, 0);

    // Counted again, since the first pass may have freed connections.
    remaining = tp__array_used_count(tp__g.connPool);
    for (int i = 0; i < count && remaining > 0; ++i) {
        tp_conn_rec* c = connAt(i);
        if (c == nullptr) {
            continue;
        }
        --remaining;
        // Closed connections had their time-out check in prepareConnection.
        if (!c->closed && idleTooLong(c)) {
            tp__log_note("Warning:4105 connection timeout. fd:%d sec:%d\n", c->fd, c->idleTimeout);
            tp_conn_close(conn_t{c, c->serial});
            ++tp__g.stats.timeouts;
            continue;
        }
        const int canRead = anyReadable && FD_ISSET(c->fd, &readSet.fds);
        const int canWrite = anyWritable && FD_ISSET(c->fd, &writeSet.fds);
        if (canRead) {
            activity = true;
        }
        tp__conn_io(c, canRead, canWrite);
    }

    // With idleWait set, a wait of 100 becomes 100 / 2 - 10 = 40 after activity and 101 without
    // it, up to TP_MAX_WAIT_US.
    tp__g.waitUs = tp__next_wait(tp__g.waitUs, activity, tp__g.idleWait);
    // Refreshed last, so the idle checks of a tick use the time taken at the end of the tick
    // before.
    tp__clock_refresh();
}

// Transport start-up and shut-down: scratch buffers and the transport-wide pools.

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "launcher/transport/tp_internal.h"

namespace {

enum { kTaskWorldSize = 64, kTaskWorlds = 16, kTaskTableSize = 64 };

// free accepts null, so this also works when only one of the two allocations succeeded, and the
// nulls left behind allow it to run again.
void freeScratch() {
    for (char*& buffer : tp__g.scratch) {
        std::free(buffer);
        buffer = nullptr;
    }
}

void freeArrayTable() {
    std::free(tp__g.arrays);
    tp__g.arrays = nullptr;
    tp__g.arrayCount = 0;
}

// A negative index stands for no pool, so the clean-up can name every pool whichever step failed.
// The index is taken by reference so that it can be reset here.
void destroyPool(int& index) {
    if (index >= 0) {
        tp__array_destroy(index);
        index = -1;
    }
}

} // namespace

// tp_initialize sizes its table and pools from these values, so they are fixed once it has
// succeeded. All three are checked before any is stored, which leaves the old limits whole after a
// refusal.
int tp_set_limits(int maxContexts, int maxConns, int maxArrays) {
    if (tp__g.started) {
        return tp__fail(TP_EALREADY);
    }
    if (maxContexts < 1 || maxConns < 1 || maxArrays < TP_MIN_ARRAYS) {
        return tp__fail(TP_EINVAL);
    }
    tp__g.limitContexts = maxContexts;
    tp__g.limitConns = maxConns;
    tp__g.limitArrays = maxArrays;
    return tp__fail(TP_OK);
}

int tp_initialize() {
    if (tp__g.started) {
        return tp__fail(TP_EALREADY);
    }
    tp__g.pid = static_cast<int>(getpid());
    // Sockets need no library start-up here; the flag stays for the record.
    tp__g.socketsFailed = 0;
    // startTime is copied from nowSec further down, so the clock has to be read first.
    tp__clock_refresh();

    tp__g.scratch[0] = static_cast<char*>(std::malloc(TP_SCRATCH_SIZE));
    tp__g.scratch[1] = static_cast<char*>(std::malloc(TP_SCRATCH_SIZE));
    if (tp__g.scratch[0] == nullptr || tp__g.scratch[1] == nullptr) {
        freeScratch();
        return tp__fail(TP_ENOMEM);
    }

    tp__g.arrays = static_cast<tp__array*>(
        std::calloc(static_cast<std::size_t>(tp__g.limitArrays), sizeof(tp__array)));
    if (tp__g.arrays == nullptr) {
        freeScratch();
        return tp__fail(TP_ENOMEM);
    }
    tp__g.arrayCount = tp__g.limitArrays;

    int result = TP_OK;
    // The pools are made in a chain, each only when the index before it is not negative; one
    // negative index is enough to report TP_ENEEDARRAY.
    tp__g.taskWorldPool = tp__array_create("taskworld", kTaskWorldSize, kTaskWorlds);
    if (tp__g.taskWorldPool >= 0) {
        tp__g.connPool = tp__array_create("conn", sizeof(tp_conn_rec), tp__g.limitConns);
    }
    if (tp__g.connPool >= 0) {
        tp__g.ctxPool = tp__array_create("tcpctx", sizeof(tcpcontext), tp__g.limitContexts);
    }
    if (tp__g.taskWorldPool < 0 || tp__g.connPool < 0 || tp__g.ctxPool < 0) {
        result = TP_ENEEDARRAY;
    } else {
        tp__g.taskTable = std::calloc(kTaskTableSize, sizeof(void*));
        if (tp__g.taskTable == nullptr) {
            result = TP_ENOMEM;
        }
    }
    // Undone in reverse order, with the pools destroyed before the table that holds them. started
    // is still 0, so the caller may try again.
    if (result < 0) {
        destroyPool(tp__g.ctxPool);
        destroyPool(tp__g.connPool);
        destroyPool(tp__g.taskWorldPool);
        freeArrayTable();
        freeScratch();
        return tp__fail(result);
    }

    tp__g.startTime = tp__g.nowSec;
    tp__g.selectWidth = TP_SELECT_WIDTH;
    tp__g.waitUs = 0;
    tp__g.rotationIndex = 0;
    tp__g.stopParse = 0;
    tp__g.tickCount = 0;
    tp__g.stats = tp__stats{};
    // Set last, so that no failure path leaves the transport marked as started.
    tp__g.started = 1;
    return tp__fail(TP_OK);
}

int tp_finalize() {
    if (!tp__g.started) {
        return tp__fail(TP_EFINALIZE);
    }
    int failed = 0;
    // Contexts the application forgot would otherwise keep sockets and pools alive.
    for (int i = 0; i < tp__array_count(tp__g.ctxPool); ++i) {
        if (tp__array_is_used(tp__g.ctxPool, i)) {
            tp_tcpcontext_cleanup(static_cast<tcpcontext*>(tp__array_at(tp__g.ctxPool, i)));
        }
    }
    std::free(tp__g.taskTable);
    tp__g.taskTable = nullptr;
    const int pools[3] = {tp__g.ctxPool, tp__g.connPool, tp__g.taskWorldPool};
    for (int index : pools) {
        // A pool that cannot be destroyed does not stop the shut-down: the remaining memory is
        // still released and started becomes 0, and the failure shows only in the return code.
        if (index < 0 || tp__array_destroy(index) < 0) {
            failed = 1;
        }
    }
    tp__g.ctxPool = -1;
    tp__g.connPool = -1;
    tp__g.taskWorldPool = -1;
    freeArrayTable();
    freeScratch();
    tp__g.started = 0;
    tp__log_note("Note:10400: tp: finalized\n");
    return tp__fail(failed ? TP_EFINALIZE : TP_OK);
}

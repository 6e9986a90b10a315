// Transport-wide state: the clock, the serial counter and the adaptive wait.

#include <ctime>

#include "launcher/transport/tp_internal.h"

tp__state tp__g = [] {
    tp__state s{};
    s.limitContexts = TP_DEFAULT_MAX_CONTEXTS;
    s.limitConns = TP_DEFAULT_MAX_CONNS;
    s.limitArrays = TP_DEFAULT_MAX_ARRAYS;
    s.taskWorldPool = -1;
    s.connPool = -1;
    s.ctxPool = -1;
    s.nextSerial = 1;
    s.rotationDivisor = 1;
    s.selectWidth = TP_SELECT_WIDTH;
    return s;
}();

// Calendar seconds plus the millisecond field, like the platform clock; read here directly
// so that the transport depends on nothing but the C library, OpenSSL and zlib.
void tp__clock_refresh() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tp__g.nowSec = static_cast<std::int64_t>(now.tv_sec) + tp__g.clockOffset;
    tp__g.nowUsec =
        tp__g.nowSec * 1000000 + static_cast<std::int64_t>(now.tv_nsec / 1000000) * 1000;
}

std::uint32_t tp__next_serial() {
    const std::uint32_t serial = tp__g.nextSerial;
    tp__g.nextSerial = serial == 0xFFFFFFFFu ? 1 : serial + 1;
    return serial;
}

int tp__next_wait(int current, int activity, int idleWaitFlag) {
    if (!idleWaitFlag) {
        return 0;
    }
    if (!activity) {
        return current + 1 > TP_MAX_WAIT_US ? TP_MAX_WAIT_US : current + 1;
    }
    int next = current > 0 ? current / 2 : current;
    next -= 10;
    return next < 1 ? 1 : next;
}

void tp_set_idle_wait(int flag) {
    tp__g.idleWait = flag;
}

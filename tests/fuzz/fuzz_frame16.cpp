// Feeds arbitrary bytes to the 16-bit record parser of a live connection record: the bytes
// land in its plain read buffer and the parser runs until it waits or fails. Every record it
// delivers must lie inside the buffer and agree with the pure framing helper.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "launcher/transport/tp_internal.h"

namespace {

const char* g_front = nullptr;
int g_avail = 0;

int checkRecord(tp_conn_rec*, std::uint32_t, const char* data, int len) {
    int payload = -1;
    if (data != g_front + 2 || tp_frame16_peek(g_front, g_avail, &payload) != len + 2 ||
        payload != len) {
        __builtin_trap();
    }
    return len % 7 == 3 ? -1 : 0; // sometimes refuse, as an application may
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        tp_set_verbose_mode(-1);
        return tp_initialize() == 0;
    }();
    if (!started) {
        __builtin_trap();
    }
    // A pool record is needed for the handle check; take one, fill what the parser reads.
    auto* c = static_cast<tp_conn_rec*>(tp__array_alloc(tp__g.connPool));
    static char storage[70000];
    std::memset(c, 0, sizeof *c);
    c->serial = 77;
    c->framing.record = checkRecord;
    c->framing.parseCount = 1;
    c->framing.maxRecordLen = size % 3 == 0 ? static_cast<int>(size % 500) : 0;
    tp__iobuf_attach(&c->rb, storage, sizeof storage);
    tp__iobuf_append(&c->rb, reinterpret_cast<const char*>(data),
                     static_cast<int>(size < sizeof storage ? size : sizeof storage));
    for (;;) {
        g_front = tp__iobuf_front(&c->rb);
        g_avail = tp__iobuf_used(&c->rb);
        const int before = g_avail;
        const int rc = tp_parser_len16(c, 77);
        if (rc < 0 || tp__iobuf_used(&c->rb) == before) {
            break;
        }
    }
    std::memset(c, 0, sizeof *c);
    tp__array_free(tp__g.connPool, c);
    return 0;
}

// The transport's byte buffer: fixed storage with a read and a write offset.

#include <cstring>

#include "launcher/transport/tp_internal.h"

void tp__iobuf_attach(tp__iobuf* b, char* storage, int cap) {
    b->data = storage;
    b->cap = cap;
    b->r = 0;
    b->w = 0;
}

// Moves the unread bytes to the front. The two ranges can overlap, hence memmove.
static void compact(tp__iobuf* b) {
    const int used = b->w - b->r;
    if (b->r > 0 && used > 0) {
        std::memmove(b->data, b->data + b->r, static_cast<std::size_t>(used));
    }
    b->r = 0;
    b->w = used;
}

char* tp__iobuf_reserve(tp__iobuf* b, int len) {
    if (len < 0 || b->data == nullptr) {
        return nullptr;
    }
    // Compacts only when the tail is too short: with cap 10, r 4 and w 8, a request for 5 finds 2
    // bytes, and 6 after the move.
    if (b->cap - b->w < len) {
        compact(b);
        if (b->cap - b->w < len) {
            return nullptr;
        }
    }
    return b->data + b->w;
}

void tp__iobuf_commit(tp__iobuf* b, int len) {
    b->w += len;
}

int tp__iobuf_append(tp__iobuf* b, const char* data, int len) {
    char* at = tp__iobuf_reserve(b, len);
    if (at == nullptr) {
        return TP_EFULL;
    }
    if (len > 0) {
        std::memcpy(at, data, static_cast<std::size_t>(len));
    }
    b->w += len;
    return TP_OK;
}

void tp__iobuf_consume(tp__iobuf* b, int len) {
    b->r += len;
    // An emptied buffer starts again at offset 0, which gives back the whole tail without a move.
    if (b->r >= b->w) {
        b->r = 0;
        b->w = 0;
    }
}

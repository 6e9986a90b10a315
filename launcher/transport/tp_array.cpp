// Element pools: fixed arrays of equal elements, allocated once and zero-filled, handing out
// and taking back whole elements through a free list.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/transport/tp_internal.h"

namespace {

// Turns a pool index into its descriptor, or null when the table does not exist, the index is out
// of range or the slot holds no pool. The functions below that take an index go through it, so a
// stale index is refused until tp__array_create gives the slot to a new pool.
tp__array* poolAt(int index) {
    if (tp__g.arrays == nullptr || index < 0 || index >= tp__g.arrayCount ||
        !tp__g.arrays[index].active) {
        return nullptr;
    }
    return &tp__g.arrays[index];
}

} // namespace

// Claims the first inactive slot of the descriptor table and returns its index, which the other
// calls then take. A slot counts as claimed only once active is set, so a failure on the way
// leaves it available.
int tp__array_create(const char* name, std::size_t elemSize, int num) {
    if (name == nullptr || elemSize == 0 || num <= 0) {
        return tp__fail(TP_EINVAL);
    }
    int index = -1;
    for (int i = 0; tp__g.arrays != nullptr && i < tp__g.arrayCount; ++i) {
        if (!tp__g.arrays[i].active) {
            index = i;
            break;
        }
    }
    // Also reached when the table does not exist, since the loop above then never runs.
    if (index < 0) {
        tp__log_note("Fatal:1003 array table scarcity (init_array)\n");
        return tp__fail(TP_ENEEDARRAY);
    }
    tp__array* a = &tp__g.arrays[index];
    a->master = static_cast<char*>(std::calloc(static_cast<std::size_t>(num), elemSize));
    if (a->master == nullptr) {
        tp__log_note("Fatal:1010 MALLOC fail (index=%d)\n", index);
        return tp__fail(TP_ENOMEM);
    }
    // The free list lives in this side array of positions instead of inside the elements, so
    // linking never overwrites element contents.
    a->next = static_cast<int*>(std::calloc(static_cast<std::size_t>(num), sizeof(int)));
    if (a->next == nullptr) {
        tp__log_note("Fatal:1011 MALLOC fail (index=%d)\n", index);
        std::free(a->master);
        a->master = nullptr;
        return tp__fail(TP_ENOMEM);
    }
    a->used = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(num), 1));
    if (a->used == nullptr) {
        tp__log_note("Fatal:1012 MALLOC fail (index=%d)\n", index);
        std::free(a->next);
        std::free(a->master);
        a->next = nullptr;
        a->master = nullptr;
        return tp__fail(TP_ENOMEM);
    }
    std::snprintf(a->name, sizeof a->name, "%s", name);
    a->elemSize = elemSize;
    a->num = num;
    // Chains the positions in ascending order, with -1 as the end mark. For num = 3, next becomes
    // {1, 2, -1} and the first allocations yield positions 0, 1 and 2.
    for (int i = 0; i < num; ++i) {
        a->next[i] = i + 1 < num ? i + 1 : -1;
    }
    a->freeHead = 0;
    a->usedCount = 0;
    a->active = 1;
    tp__log_note("Note:10310 init_array OK index:%d bufmaster:%p size:%u num:%d name:%s\n", index,
                 static_cast<void*>(a->master), static_cast<unsigned>(elemSize), num, a->name);
    tp_last_error = TP_OK;
    return index;
}

// Pops the head of the free list, in constant time. The element is not cleared here: memory is
// zeroed when the pool is created, so a reused element still holds whatever was last written to
// it.
void* tp__array_alloc(int index) {
    tp__array* a = poolAt(index);
    if (a == nullptr) {
        tp__fail(TP_EINVAL);
        return nullptr;
    }
    if (a->freeHead < 0) {
        tp__log_note("Fatal:1020 array full in %s\n", a->name);
        tp__fail(TP_EFULL);
        return nullptr;
    }
    const int i = a->freeHead;
    a->freeHead = a->next[i];
    a->used[i] = 1;
    ++a->usedCount;
    tp_last_error = TP_OK;
    return a->master + static_cast<std::size_t>(i) * a->elemSize;
}

// Maps an element address back to its position, or -1 when it is not the exact start of an element
// of this pool. With 24-byte elements, offset 48 gives 2 and offset 50 gives -1. It does not ask
// whether the element is allocated.
int tp__array_position(int index, const void* element) {
    const tp__array* a = poolAt(index);
    if (a == nullptr || element == nullptr) {
        return -1;
    }
    const char* p = static_cast<const char*>(element);
    const char* end = a->master + static_cast<std::size_t>(a->num) * a->elemSize;
    if (p < a->master || p >= end) {
        return -1;
    }
    const auto offset = static_cast<std::size_t>(p - a->master);
    if (offset % a->elemSize != 0) {
        return -1;
    }
    return static_cast<int>(offset / a->elemSize);
}

// Checks the address step by step, then pushes the element on the front of the free list, so the
// element freed last is handed out next.
int tp__array_free(int index, void* element) {
    tp__array* a = poolAt(index);
    if (a == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    if (element == nullptr) {
        tp__log_note("Warning:4000 freeing null pointer in %s\n", a->name);
        return tp__fail(TP_EINVAL);
    }
    const char* p = static_cast<const char*>(element);
    const char* end = a->master + static_cast<std::size_t>(a->num) * a->elemSize;
    // Has to come before the remainder test, because a negative distance cast to size_t would wrap
    // to a huge value.
    if (p < a->master) {
        tp__log_note("Warning:4001 freeing an out-of-bound element in %s address:%p "
                     "master-address:%p\n",
                     a->name, element, static_cast<void*>(a->master));
        return tp__fail(TP_EINVAL);
    }
    if (static_cast<std::size_t>(p - a->master) % a->elemSize != 0) {
        tp__log_note("Warning:4002 freeing an oddly-aligned element in %s address:%p "
                     "master-address:%p sizeof:%u\n",
                     a->name, element, static_cast<void*>(a->master),
                     static_cast<unsigned>(a->elemSize));
        return tp__fail(TP_EINVAL);
    }
    if (p >= end) {
        tp__log_note("Warning:4003 freeing an out-of-bound element in %s address:%p "
                     "master-address:%p sizeof:%u\n",
                     a->name, element, static_cast<void*>(a->master),
                     static_cast<unsigned>(a->elemSize));
        return tp__fail(TP_EINVAL);
    }
    const int i = static_cast<int>(static_cast<std::size_t>(p - a->master) / a->elemSize);
    // Without this test a second free would link the position twice, and two later allocations
    // could receive the same element.
    if (!a->used[i]) {
        tp__log_note("Warning:4214 re-freeing an element in %s address:%p\n", a->name, element);
        return tp__fail(TP_EINVAL);
    }
    a->used[i] = 0;
    a->next[i] = a->freeHead;
    a->freeHead = i;
    --a->usedCount;
    return tp__fail(TP_OK);
}

// Releases the memory even if elements are still in use; pointers into the pool dangle afterwards.
int tp__array_destroy(int index) {
    tp__array* a = poolAt(index);
    if (a == nullptr) {
        return tp__fail(TP_EINVAL);
    }
    tp__log_note("tp_end_array: index %d\n", index);
    std::free(a->used);
    std::free(a->next);
    std::free(a->master);
    // Clears active as well, which makes the slot available to tp__array_create again.
    std::memset(a, 0, sizeof *a);
    return tp__fail(TP_OK);
}

// Gives the address for a position whether or not the element is allocated; pair it with
// tp__array_is_used when walking a pool.
void* tp__array_at(int index, int position) {
    tp__array* a = poolAt(index);
    if (a == nullptr || position < 0 || position >= a->num) {
        return nullptr;
    }
    return a->master + static_cast<std::size_t>(position) * a->elemSize;
}

int tp__array_is_used(int index, int position) {
    const tp__array* a = poolAt(index);
    return a != nullptr && position >= 0 && position < a->num && a->used[position];
}

// The total number of elements, not those in use. An invalid index gives 0, so a loop bounded by
// it simply does not run.
int tp__array_count(int index) {
    const tp__array* a = poolAt(index);
    return a == nullptr ? 0 : a->num;
}

int tp__array_used_count(int index) {
    const tp__array* a = poolAt(index);
    return a == nullptr ? 0 : a->usedCount;
}

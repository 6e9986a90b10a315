/*
 * Serves as zlib's allocator: allocate notes each block while recording is on, release takes it
 * off the list again, and the destructor frees what is left.
 */
#include "common/ZipMemoryList.h"

#include <algorithm>
#include <cstdlib>

ZipMemoryList::~ZipMemoryList() {
    for (void* block : m_blocks)
        std::free(block);
}

voidpf ZipMemoryList::allocate(voidpf opaque, uInt items, uInt size) {
    auto& list = *static_cast<ZipMemoryList*>(opaque);
    void* block = std::malloc(static_cast<std::size_t>(items) * size);
    if (block && list.m_recording) {
        // No exception may cross zlib's C frames: a block that cannot be listed is refused.
        try {
            list.m_blocks.push_back(block);
        } catch (...) {
            std::free(block);
            return Z_NULL;
        }
    }
    return block;
}

void ZipMemoryList::release(voidpf opaque, voidpf block) {
    auto& list = *static_cast<ZipMemoryList*>(opaque);
    // A block allocated while recording was off is not in the list; it is freed all the same.
    auto listed = std::find(list.m_blocks.begin(), list.m_blocks.end(), block);
    if (listed != list.m_blocks.end())
        list.m_blocks.erase(listed);
    std::free(block);
}

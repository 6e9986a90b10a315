#pragma once

#include <zlib.h>

#include <vector>

// Every block the decompressor allocates through the reader, so that none outlives it:
// blocks still listed at destruction are freed then.
class ZipMemoryList {
public:
    ZipMemoryList() = default;
    ~ZipMemoryList();
    ZipMemoryList(const ZipMemoryList&) = delete;
    ZipMemoryList& operator=(const ZipMemoryList&) = delete;

    // zlib's allocation functions; `opaque` is the list.
    static voidpf allocate(voidpf opaque, uInt items, uInt size);
    static void release(voidpf opaque, voidpf block);

    bool recording() const { return m_recording; }
    void setRecording(bool on) { m_recording = on; }
    std::size_t size() const { return m_blocks.size(); }

private:
    bool m_recording = true;
    std::vector<void*> m_blocks;
};

// Walks arbitrary update lists the way the patcher does: count the lines, pick the
// encoding, then read every entry to the end.
#include "patcher/list/UpdateListReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // fmemopen refuses an empty buffer; an empty list is read from a one-byte file instead.
    static char empty = '\n';
    std::FILE* file = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                               : fmemopen(&empty, 1, "rb");
    if (!file)
        std::abort();
    {
        UpdateListReader reader(file);
        const int lines = reader.countLines();
        if (lines >= 0) {
            reader.readAsGbk(!reader.isUtf8());
            ListEntry entry;
            // Every step reads at least one line, so a walk longer than the list is a fault.
            int steps = 0;
            while (reader.next(entry) != UpdateListReader::Step::End) {
                if (++steps > lines + 1)
                    std::abort();
            }
            if (reader.consumed() > lines)
                std::abort();
        }
    }
    std::fclose(file);
    return 0;
}

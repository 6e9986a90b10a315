// The quick check's record as anyone who can write the game folder may leave it: it is read
// whole or not at all, never with a digest or a path the record could not have written, and
// what reads back writes back to a record that reads the same.
#include "patcher/check/QuickCheckRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<QuickCheckRecord> record = parseQuickCheckRecord(text);
    if (!record)
        return 0;
    for (const auto& [path, file] : record->files) {
        if (!isRecordablePath(path) || file.digest.size() != 32)
            std::abort();
    }
    const std::string again = formatQuickCheckRecord(*record);
    const std::optional<QuickCheckRecord> back = parseQuickCheckRecord(again);
    if (!back || back->fullCheckNs != record->fullCheckNs ||
        back->files.size() != record->files.size() || formatQuickCheckRecord(*back) != again)
        std::abort();
    return 0;
}

// Feeds arbitrary texts to the reader of orben-editions: every input ends in a result, and a
// record that is read writes back as a text that reads as the same record.
#include "common/AcceptedEditions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto records = AcceptedEditions::parse(text)) {
        const std::string written = AcceptedEditions::text(*records);
        const auto again = AcceptedEditions::parse(written);
        if (!again || *again != *records || AcceptedEditions::text(*again) != written)
            std::abort();
    }
    return 0;
}

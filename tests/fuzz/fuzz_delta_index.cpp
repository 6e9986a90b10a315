// Any index of deltas a server sends is read whole or refused whole: what reads back is
// exactly the text it came from, and every delta it offers has a size that caps its
// download (never 0).
#include "common/DeltaIndex.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<DeltaOffer>> offers = parseDeltaIndex(text);
    if (!offers)
        return 0;
    for (const DeltaOffer& offer : *offers) {
        if (offer.deltaSize == 0 || offer.file.empty())
            std::abort();
        const DeltaIndexPlace place = splitDeltaIndexFile(offer.file);
        if (place.name.empty() && !offer.file.ends_with('/'))
            std::abort();
    }
    if (deltaIndexText(*offers) != text)
        std::abort();
    return 0;
}

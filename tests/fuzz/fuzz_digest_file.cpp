// The digest files the servers publish, through every reader: always a result.
#include "common/DigestFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// An empty result passes, so refusing the text is fine; only results too long for a digest or for
// the input abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const DigestFileReader reader : {DigestFileReader::Launcher, DigestFileReader::Patcher}) {
        if (readSingleDigest(text, reader).size() > 32)
            std::abort();
    }
    const XmlDigests digests = readXmlDigests(text);
    // The lengths are added, so one stretch of text returned for both lists can trip this.
    if (digests.gameList.size() + digests.regionList.size() > size)
        std::abort();
    return 0;
}

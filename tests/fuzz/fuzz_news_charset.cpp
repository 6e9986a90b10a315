// A news page's Content-Type and body of any bytes: the charset rule always names a charset,
// and where nothing declares one, the bytes decide (UTF-8 when they are valid UTF-8 beyond
// ASCII, else GBK). The UTF-8 check agrees with a decoder written out the long way.
#include "launcher/core/NewsCharset.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Decodes code point by code point; false on anything that is not a Unicode scalar value in
// its shortest form.
bool decodesAsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80       ? 1
                             : lead >> 5 == 6  ? 2
                             : lead >> 4 == 14 ? 3
                             : lead >> 3 == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > text.size())
            return false;
        unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fuzzFields(data, size, 2);
    const std::string& contentType = fields[0];
    const std::string& body = fields[1];
    if (isValidUtf8(body) != decodesAsUtf8(body))
        std::abort();
    const std::string charset = newsPageCharset(contentType, body);
    if (charset.empty())
        std::abort();
    // Nothing declared: the bytes decide.
    if (lowerCase(contentType).find("charset") == std::string::npos &&
        lowerCase(body.substr(0, 4096)).find("<meta") == std::string::npos &&
        body.substr(0, 2) != "\xFF\xFE" && body.substr(0, 2) != "\xFE\xFF" &&
        body.substr(0, 3) != "\xEF\xBB\xBF") {
        const bool nonAscii = std::any_of(
            body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (charset != (nonAscii && decodesAsUtf8(body) ? "UTF-8" : "GBK"))
            std::abort();
    }
    mediaTypeOf(contentType);
    looksLikeHtml(body);
    return 0;
}

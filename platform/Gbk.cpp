#include "platform/Gbk.h"

#include <cerrno>
#include <iconv.h>

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// The length of the character that starts at `text[0]`, for skipping one that cannot be
// converted: a well-formed multi-byte sequence is skipped whole, anything else one byte.
using CharLength = std::size_t (*)(std::string_view text);

std::size_t utf8CharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A sequence cut short counts as one character together with the bytes it has.
    std::size_t i = 1;
    while (i < length && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

std::size_t gbkCharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x81 || lead > 0xFE || text.size() < 2)
        return 1;
    const auto trail = static_cast<unsigned char>(text[1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

std::string convert(iconv_t cd, std::string_view input, CharLength charLength) {
    std::string output;
    output.reserve(input.size() * 3 / 2 + 16);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    char buffer[1024];
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1))
            continue;
        if (error == E2BIG)
            continue;
        // EILSEQ (no counterpart or a broken sequence) and EINVAL (cut short at the end):
        // one '?' stands for the character, and the rest of the text still converts.
        output.push_back('?');
        const std::size_t skip = charLength(std::string_view(in, inLeft));
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    output.append(buffer, static_cast<std::size_t>(out - buffer));
    return output;
}

// Converters are not safe to share between threads; each thread keeps its own. glibc's
// CP936 is the Windows code page (0x80 is the euro sign); plain GBK is the fallback for C
// libraries that know only that name.
iconv_t converter(bool toGbk) {
    thread_local Converter toGbkCp936("CP936", "UTF-8");
    thread_local Converter toGbkPlain("GBK", "UTF-8");
    thread_local Converter fromGbkCp936("UTF-8", "CP936");
    thread_local Converter fromGbkPlain("UTF-8", "GBK");
    if (toGbk)
        return toGbkCp936.valid() ? toGbkCp936.get() : toGbkPlain.get();
    return fromGbkCp936.valid() ? fromGbkCp936.get() : fromGbkPlain.get();
}

// Without any converter ASCII still passes; every other byte becomes '?'.
std::string asciiOnly(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    }
    return result;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8) {
    const iconv_t cd = converter(true);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return asciiOnly(utf8);
    return convert(cd, utf8, utf8CharLength);
}

std::string gbkToUtf8(std::string_view gbk) {
    const iconv_t cd = converter(false);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return asciiOnly(gbk);
    return convert(cd, gbk, gbkCharLength);
}

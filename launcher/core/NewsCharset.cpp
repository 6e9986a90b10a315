/*
 * Works out how a downloaded news page should be read: its character set, its media type and
 * whether an unlabelled body looks like HTML. newsPageCharset tries the header, then byte-order
 * marks, then the page's own tags, and only then judges the bytes with isValidUtf8. The helpers
 * signal "nothing declared" with an empty string, which sends the search on to the next source.
 * Nothing is kept between calls.
 */
#include "launcher/core/NewsCharset.h"

#include <algorithm>
#include <cctype>

namespace {

// A <meta> declaration must come early: browsers look no further than the first few
// kilobytes either.
constexpr std::size_t kMetaScanBytes = 4096;

// The copy has the same length as the input, so an offset found in it also fits the original text;
// headerCharset relies on this.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The value after "charset=" at `at` in `text` (quotes and trailing parameters left out).
std::string charsetValueAt(std::string_view text, std::size_t at) {
    std::size_t begin = at;
    while (begin < text.size() && isSpace(text[begin]))
        ++begin;
    if (begin < text.size() && (text[begin] == '"' || text[begin] == '\''))
        ++begin;
    // The name ends at the first character outside this set, such as a closing quote or a
    // semicolon. With no such character at all the result is empty, which callers treat as no
    // declaration.
    std::size_t end = begin;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
            text[end] == '_' || text[end] == '.' || text[end] == ':'))
        ++end;
    return std::string(text.substr(begin, end - begin));
}

// The charset parameter of a Content-Type value, or empty.
std::string headerCharset(std::string_view contentType) {
    const std::string lower = lowerCase(contentType);
    // In "text/html; charset=GBK" the match is at 11, so the value is read from 19. It is cut from
    // the original text and keeps its case.
    const std::size_t at = lower.find("charset=");
    return at == std::string::npos ? std::string() : charsetValueAt(contentType, at + 8);
}

// The charset a <meta charset> or <meta http-equiv="Content-Type" content="...; charset=">
// tag names near the start of the page, or empty.
std::string metaCharset(std::string_view body) {
    const std::string head = lowerCase(body.substr(0, std::min(body.size(), kMetaScanBytes)));
    std::size_t meta = head.find("<meta");
    while (meta != std::string::npos) {
        // A tag with no closing bracket in the scanned part runs to the end of that part.
        const std::size_t close = head.find('>', meta);
        const std::string_view tag = std::string_view(head).substr(
            meta, close == std::string::npos ? std::string::npos : close - meta);
        // One search serves both tag forms, since the word occurs in each. Only its first
        // occurrence in a tag is tried; without an equals sign or a name after it, the loop goes
        // on to the next tag.
        const std::size_t at = tag.find("charset");
        if (at != std::string::npos) {
            std::size_t value = at + 7;
            while (value < tag.size() && isSpace(tag[value]))
                ++value;
            if (value < tag.size() && tag[value] == '=') {
                const std::string name = charsetValueAt(tag, value + 1);
                if (!name.empty())
                    return name;
            }
        }
        meta = head.find("<meta", meta + 5);
    }
    return {};
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    // Only the text is folded, so the prefix must be given in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool hasNonAscii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80; // the allowed range of the second byte
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms, and 80 to BF
        // because they are continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Some leads narrow the second byte: E0 80 80 fails because 80 is below A0, and ED A0
            // 80, which would be the surrogate U+D800, fails because A0 is above 9F.
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            return false;
        }
        // Checked before the loop reads ahead. A text cut off inside a character is therefore
        // invalid as a whole.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

bool looksLikeHtml(std::string_view body) {
    std::size_t start = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (start < body.size() && isSpace(body[start]))
        ++start;
    const std::string_view text = body.substr(start);
    for (std::string_view opening :
         {"<!doctype html", "<html", "<head", "<body", "<meta", "<title", "<!--"})
        if (startsWithNoCase(text, opening))
            return true;
    return false;
}

std::string newsPageCharset(std::string_view contentType, std::string_view body) {
    if (std::string declared = headerCharset(contentType); !declared.empty())
        return declared;
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        return "UTF-8";
    if (body.substr(0, 2) == "\xFF\xFE")
        return "UTF-16LE";
    if (body.substr(0, 2) == "\xFE\xFF")
        return "UTF-16BE";
    if (std::string declared = metaCharset(body); !declared.empty())
        return declared;
    // Plain ASCII proves nothing about the encoding and falls through to GBK, which reads those
    // bytes the same way.
    if (hasNonAscii(body) && isValidUtf8(body))
        return "UTF-8";
    return "GBK";
}

std::string mediaTypeOf(std::string_view contentType) {
    // Without a semicolon, find returns npos and the whole value is kept.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && isSpace(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && isSpace(type.back()))
        type.remove_suffix(1);
    return lowerCase(type);
}

/*
 * Rewrites a text as a token free of spaces and turns such a token back. Both directions ask
 * startsEscape() which percent signs matter, so they agree: "a b|c%7C" becomes "a|b%7Cc%257C" and
 * returns unchanged.
 */
#include "common/BarredToken.h"

namespace {

constexpr std::string_view kBarEscape = "%7C";
constexpr std::string_view kPercentEscape = "%25";

// Whether the "%" at `at` would be read as an escape.
bool startsEscape(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    return rest.starts_with(kBarEscape) || rest.starts_with("%7c") ||
           rest.starts_with(kPercentEscape);
}

} // namespace

std::string barredToken(std::string_view text) {
    std::string token;
    token.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ')
            token += '|';
        else if (text[i] == '|')
            token += kBarEscape;
        else if (text[i] == '%' && startsEscape(text, i))
            token += kPercentEscape;
        else
            token += text[i];
    }
    return token;
}

std::string unbarredToken(std::string_view token) {
    std::string text;
    text.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '|') {
            text += ' ';
        } else if (token[i] == '%' && startsEscape(token, i)) {
            // The second character tells "%25" from "%7C" or "%7c", and startsEscape() has proved
            // that it exists. The loop's own ++i passes the escape's last character.
            text += token[i + 1] == '2' ? '%' : '|';
            i += 2;
        } else {
            text += token[i];
        }
    }
    return text;
}

/*
 * Reads a connection string by hand first, as a URI or as keyword=value pairs, so that the first
 * problem can be reported by position, and then lets libpq parse the whole text as a last check.
 * The checkers return an empty optional on success and a finished message otherwise, which callers
 * pass straight up. Each helper that sees only a slice also receives the slice's offset, so that
 * its messages can refer to the whole string. libpq's own error texts are freed unread.
 */
#include "tools/billing-server/ConnectionStringCheck.h"

#include <cstdlib>

#include <libpq-fe.h>

namespace {

using Problem = std::optional<std::string>;

// Neither prefix begins the other, so the order in which they are tried does not matter.
constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};

// Offsets in the code count from 0, positions in messages from 1.
std::string at(std::size_t offset) {
    return " at position " + std::to_string(offset + 1);
}

// libpq's test for a blank, the C library's in the "C" locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether libpq takes `keyword` as one of its parameters. Asked of libpq itself, with an
// empty value, so the answer fits the installed version; the keyword is never shown.
bool isKnownKeyword(std::string_view keyword) {
    if (keyword.empty())
        return false;
    // Such a probe would be read as a URI, not as a keyword.
    for (const std::string_view prefix : kUriPrefixes)
        if (keyword.starts_with(prefix))
            return false;
    // libpq returns null for a keyword it refuses and sets an error text that the caller must
    // free. Both free functions accept null, and afterwards only whether `options` was null
    // matters.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse((std::string(keyword) + "=''").c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(options);
    return options != nullptr;
}

// A port is a list of whole numbers from 1 to 65535 separated by commas; an item may be
// empty (the default port). libpq quotes a bad one in its error at connect time.
Problem portProblem(std::string_view ports, std::size_t offset, const std::string& part) {
    std::size_t start = 0;
    // With `<=` an empty list or a trailing comma still yields one empty item: "5432," is read as
    // "5432" and "". After the last item `start` is one past the size, which ends the loop.
    while (start <= ports.size()) {
        std::size_t end = ports.find(',', start);
        if (end == std::string_view::npos)
            end = ports.size();
        std::string_view item = ports.substr(start, end - start);
        while (!item.empty() && isBlank(item.front()))
            item.remove_prefix(1);
        while (!item.empty() && isBlank(item.back()))
            item.remove_suffix(1);
        if (!item.empty()) {
            long value = 0;
            for (const char c : item) {
                // Testing `value` before the next digit is added keeps it at 655359 or less, so a
                // long run of digits cannot overflow.
                if (c < '0' || c > '9' || value > 65535)
                    return part + at(offset + start) + " is not a port number (1 to 65535)";
                value = value * 10 + (c - '0');
            }
            // Catches 0 and a number that only its last digit took over the limit, such as 70000.
            if (value < 1 || value > 65535)
                return part + at(offset + start) + " is not a port number (1 to 65535)";
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Undoes a URI part's percent escapes as libpq does; `offset` is where the part starts.
Problem decodeUriPart(std::string_view part, std::size_t offset, const std::string& what,
                      std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            decoded += part[i];
            continue;
        }
        // Both digits must lie inside the part: in "%4" `i + 2` equals the size, so it is refused
        // before anything past the end is read.
        if (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2]))
            return what + " has a '%' that is not followed by two hexadecimal digits" +
                   at(offset + i) + " (write a '%' as %25)";
        // The two-byte copy gives strtol a terminated string, which a view does not promise. Both
        // digits are already checked, so the result is 0 to 255.
        const int value = std::strtol(std::string(part.substr(i + 1, 2)).c_str(), nullptr, 16);
        if (value == 0)
            return what + " holds %00" + at(offset + i) + ", which libpq refuses";
        decoded += static_cast<char>(value);
        // Together with the loop's own step this passes the whole escape, so decoded bytes are not
        // decoded again: "%2541" becomes "%41".
        i += 2;
    }
    return std::nullopt;
}

// For parts where only the escapes need checking; the decoded text, perhaps a password, is
// dropped.
Problem checkUriPart(std::string_view part, std::size_t offset, const std::string& what) {
    std::string decoded;
    return decodeUriPart(part, offset, what, decoded);
}

// The part after '?': keyword=value pairs separated by '&'.
Problem checkUriQuery(std::string_view query, std::size_t offset) {
    std::size_t start = 0;
    int number = 0;
    // With `<` an empty query or a trailing '&' adds no parameter, but "a=b&&c=d" has an empty
    // second one, which fails for want of '='.
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::string parameter = "query parameter " + std::to_string(++number);
        // The separators are looked for before decoding, so an escaped %3D counts as part of the
        // keyword or value.
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return parameter + at(offset + start) + " has no '=' (write keyword=value)";
        if (pair.find('=', equals + 1) != std::string_view::npos)
            return parameter + at(offset + start) + " has a second '=' (write it as %3D)";
        std::string keyword;
        std::string value;
        if (Problem problem = decodeUriPart(pair.substr(0, equals), offset + start,
                                            "the keyword of " + parameter, keyword))
            return problem;
        const std::size_t valueOffset = offset + start + equals + 1;
        if (Problem problem = decodeUriPart(pair.substr(equals + 1), valueOffset,
                                            "the value of " + parameter, value))
            return problem;
        // libpq accepts ssl=true in a URI as a shorthand for an sslmode setting, though `ssl` is
        // no keyword of its own and the probe would refuse it.
        if (keyword == "ssl" && value == "true")
            keyword = "sslmode";
        if (!isKnownKeyword(keyword))
            return parameter + at(offset + start) + " is no libpq keyword";
        if (keyword == "port")
            if (Problem problem = portProblem(value, valueOffset, "the port"))
                return problem;
        start = end + 1;
    }
    return std::nullopt;
}

// postgresql://[user[:password]@][host][:port][,...][/dbname][?keyword=value&...]
Problem checkUri(std::string_view text, std::size_t prefixLength) {
    std::size_t p = prefixLength;
    std::size_t look = p;
    while (look < text.size() && text[look] != '@' && text[look] != '/')
        ++look;
    if (look < text.size() && text[look] == '@') {
        std::size_t userEnd = p;
        // Needs no bounds test, since the '@' at `look` stops it. The first ':' ends the user
        // name, so "a:b:c@" has the user a and the password b:c.
        while (text[userEnd] != ':' && text[userEnd] != '@')
            ++userEnd;
        if (Problem problem = checkUriPart(text.substr(p, userEnd - p), p, "the user name"))
            return problem;
        if (text[userEnd] == ':')
            if (Problem problem = checkUriPart(text.substr(userEnd + 1, look - userEnd - 1),
                                               userEnd + 1, "the password"))
                return problem;
        p = look + 1;
    }

    // '\0' stands for the end of the text; this works because `connectionStringProblem` refuses
    // zero bytes before calling here.
    char terminator = '\0';
    // Each round reads one host and its optional port, and a comma starts another round. On
    // leaving, `p` stands on the terminator or at the end.
    while (true) {
        const std::size_t hostStart = p;
        // The brackets keep the colons of an IPv6 address from being taken for the start of a
        // port.
        if (p < text.size() && text[p] == '[') {
            const std::size_t close = text.find(']', p + 1);
            if (close == std::string_view::npos)
                return "the IPv6 address" + at(p) + " has no closing ']'";
            if (close == p + 1)
                return "the IPv6 address" + at(p) + " is empty";
            if (Problem problem =
                    checkUriPart(text.substr(p + 1, close - p - 1), p + 1, "the IPv6 address"))
                return problem;
            p = close + 1;
            if (p < text.size() && text[p] != ':' && text[p] != '/' && text[p] != '?' &&
                text[p] != ',')
                return "an unexpected character" + at(p) +
                       " after an IPv6 address (expected ':', '/', '?' or ',')";
        } else {
            while (p < text.size() && text[p] != ':' && text[p] != '/' && text[p] != '?' &&
                   text[p] != ',')
                ++p;
            if (Problem problem =
                    checkUriPart(text.substr(hostStart, p - hostStart), hostStart, "the host"))
                return problem;
        }
        terminator = p < text.size() ? text[p] : '\0';
        if (terminator == ':') {
            const std::size_t portStart = ++p;
            while (p < text.size() && text[p] != '/' && text[p] != '?' && text[p] != ',')
                ++p;
            std::string port;
            if (Problem problem = decodeUriPart(text.substr(portStart, p - portStart), portStart,
                                                "the port", port))
                return problem;
            if (Problem problem = portProblem(port, portStart, "the port"))
                return problem;
            terminator = p < text.size() ? text[p] : '\0';
        }
        if (terminator != ',')
            break;
        ++p;
    }

    // Only '/' can be left here, as ':' and ',' were used up in the loop. The increment below
    // steps over it.
    if (terminator != '\0' && terminator != '?') {
        const std::size_t nameStart = ++p;
        while (p < text.size() && text[p] != '?')
            ++p;
        if (Problem problem =
                checkUriPart(text.substr(nameStart, p - nameStart), nameStart, "the database name"))
            return problem;
        terminator = p < text.size() ? text[p] : '\0';
    }
    // The remaining terminator is '?'. Nothing after it makes an empty query, which passes.
    if (terminator != '\0')
        return checkUriQuery(text.substr(p + 1), p + 1);
    return std::nullopt;
}

// keyword = value pairs; a value is a word, or quoted with '...', '\' escaping one byte.
Problem checkKeywordValues(std::string_view text) {
    std::size_t p = 0;
    while (p < text.size()) {
        if (isBlank(text[p])) {
            ++p;
            continue;
        }
        const std::size_t nameStart = p;
        while (p < text.size() && text[p] != '=' && !isBlank(text[p]))
            ++p;
        const std::string_view keyword = text.substr(nameStart, p - nameStart);
        while (p < text.size() && isBlank(text[p]))
            ++p;
        // The second word of an unquoted pass phrase often ends up here: "password=my secret"
        // leaves "secret" without '='. The message gives only its position because the word may be
        // part of a password.
        if (p >= text.size() || text[p] != '=')
            return "the word" + at(nameStart) +
                   " is not followed by '=' (write keyword=value, and quote a value that holds "
                   "blanks in single quotes)";
        // Must come before any message that shows `name`: an unknown keyword may be a piece of a
        // secret, so it is reported by position alone.
        const bool known = isKnownKeyword(keyword);
        if (!known)
            return "the keyword" + at(nameStart) + " is no libpq keyword";
        const std::string name(keyword);
        ++p;
        // Blanks after '=' are skipped even when no value was meant, so "host= port=5432" gives
        // host the value "port=5432".
        while (p < text.size() && isBlank(text[p]))
            ++p;
        const std::size_t valueStart = p;
        std::string value;
        if (p < text.size() && text[p] == '\'') {
            ++p;
            while (true) {
                if (p >= text.size())
                    return "the value of '" + name + "'" + at(valueStart) +
                           " opens a quote that is never closed";
                // The byte after a backslash is taken as it is, so \' does not close the quote. A
                // backslash at the very end falls through to the unclosed-quote message.
                if (text[p] == '\\') {
                    if (++p < text.size())
                        value += text[p++];
                    continue;
                }
                if (text[p] == '\'') {
                    ++p;
                    break;
                }
                value += text[p++];
            }
        } else {
            while (p < text.size() && !isBlank(text[p])) {
                if (text[p] == '\\' && ++p >= text.size())
                    break;
                value += text[p++];
            }
        }
        if (name == "port")
            if (Problem problem = portProblem(value, valueStart, "the port"))
                return problem;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> connectionStringProblem(std::string_view text) {
    // Comes first because libpq takes a C string and would stop reading at a zero byte, leaving
    // the rest unchecked.
    if (text.find('\0') != std::string_view::npos)
        return "a zero byte" + at(text.find('\0'));
    Problem problem;
    bool uri = false;
    for (const std::string_view prefix : kUriPrefixes) {
        if (text.starts_with(prefix)) {
            problem = checkUri(text, prefix.size());
            uri = true;
            break;
        }
    }
    // Without '=' or a URI prefix, libpq takes the whole text as a database name.
    if (!uri) {
        if (text.find('=') == std::string_view::npos)
            return std::nullopt;
        problem = checkKeywordValues(text);
    }
    if (problem)
        return problem;
    // What libpq refuses and the rules above missed is still named without its text.
    char* error = nullptr;
    // The copy supplies the terminating zero that the view may lack. The error text can quote the
    // string, so it is freed without being read.
    PQconninfoOption* options = PQconninfoParse(std::string(text).c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(options);
    if (!options)
        return std::string("libpq cannot read it (check the quoting of its values)");
    return std::nullopt;
}

#include "launcher/core/XmlNesting.h"

namespace {

// The position after `terminator` at or after `from`; the end of the text when it is missing.
std::size_t after(std::string_view xml, std::size_t from, std::string_view terminator) {
    const std::size_t found = xml.find(terminator, from);
    return found == std::string_view::npos ? xml.size() : found + terminator.size();
}

// From the position after a start tag's name: the position after its closing '>', and
// whether it closed itself ("/>"). Quoted attribute values may hold '>' and '/'.
std::size_t endOfStartTag(std::string_view xml, std::size_t at, bool& selfClosing) {
    selfClosing = false;
    char previous = '\0';
    while (at < xml.size()) {
        const char c = xml[at];
        if (c == '"' || c == '\'') {
            at = after(xml, at + 1, std::string_view(&xml[at], 1));
            previous = c;
            continue;
        }
        if (c == '>') {
            selfClosing = previous == '/';
            return at + 1;
        }
        previous = c;
        ++at;
    }
    return at;
}

// Walks the tags of `xml` and calls `visit(depth, start, end)` after each start or end tag with
// the depth it leaves and where the tag starts ('<') and ends (after '>'); stops where `visit`
// returns true.
template <typename Visit> void walkTags(std::string_view xml, Visit visit) {
    std::size_t depth = 0;
    std::size_t at = xml.find('<');
    while (at != std::string_view::npos && at < xml.size()) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            at = after(xml, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            at = after(xml, at + 9, "]]>");
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            at = after(xml, at + 2, ">");
        } else if (rest.starts_with("</")) {
            // A closing tag that does not match its element stops the parser, so counting
            // every closing tag as one level up never undercounts.
            if (depth > 0)
                --depth;
            const std::size_t start = at;
            at = after(xml, at + 2, ">");
            if (visit(depth, start, at))
                return;
        } else {
            bool selfClosing = false;
            const std::size_t start = at;
            at = endOfStartTag(xml, at + 1, selfClosing);
            if (!selfClosing)
                ++depth;
            if (visit(depth, start, at))
                return;
        }
        at = xml.find('<', at);
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One start tag with each unquoted attribute value (up to a blank, '/' or '>') in quotes.
std::string withQuotedValues(std::string_view tag) {
    std::string quoted;
    std::size_t at = 0;
    while (at < tag.size()) {
        const char c = tag[at];
        if (c == '"' || c == '\'') {
            const std::size_t close = tag.find(c, at + 1);
            const std::size_t end = close == std::string_view::npos ? tag.size() : close + 1;
            quoted += tag.substr(at, end - at);
            at = end;
            continue;
        }
        quoted += c;
        ++at;
        if (c != '=')
            continue;
        while (at < tag.size() && isBlank(tag[at]))
            quoted += tag[at++];
        const std::size_t start = at;
        while (at < tag.size() && !isBlank(tag[at]) && tag[at] != '/' && tag[at] != '>' &&
               tag[at] != '"' && tag[at] != '\'')
            ++at;
        // A value running into a quote stays as it is: it was never readable.
        if (at > start && (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')))
            quoted += "\"" + std::string(tag.substr(start, at - start)) + "\"";
        else
            quoted += tag.substr(start, at - start);
    }
    return quoted;
}

} // namespace

bool xmlNestsDeeperThan(std::string_view xml, std::size_t limit) {
    bool deeper = false;
    walkTags(xml,
             [&](std::size_t depth, std::size_t, std::size_t) { return deeper = depth > limit; });
    return deeper;
}

std::size_t rootElementEnd(std::string_view xml) {
    std::size_t end = std::string_view::npos;
    walkTags(xml, [&](std::size_t depth, std::size_t, std::size_t at) {
        if (depth == 0)
            end = at;
        return depth == 0;
    });
    return end;
}

std::string withQuotedAttributeValues(std::string_view xml) {
    std::string quoted;
    quoted.reserve(xml.size());
    std::size_t copied = 0;
    walkTags(xml, [&](std::size_t, std::size_t start, std::size_t end) {
        if (xml.compare(start, 2, "</") != 0) {
            quoted += xml.substr(copied, start - copied);
            quoted += withQuotedValues(xml.substr(start, end - start));
            copied = end;
        }
        return false;
    });
    quoted += xml.substr(copied);
    return quoted;
}

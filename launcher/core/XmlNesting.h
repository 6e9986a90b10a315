#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The XML parser reads nested elements by recursion, one stack frame set per level, and
// stops only far deeper than a catalogue goes. This scan looks at the bytes without
// recursion and says whether any element lies deeper than `limit` levels, before the parser
// is given them, so the catalogue's own limit holds whatever the parser allows. It reads
// tags the way XML does (comments, CDATA,
// declarations and quoted attribute values hide what looks like a tag), so that it never
// counts fewer levels than the parser would enter; a malformed file may count more.
bool xmlNestsDeeperThan(std::string_view xml, std::size_t limit);

// The position after the first element that closes at the top level (the root element), or
// npos when none does. What follows it is no part of the document: the original catalogue
// parser read past it, so a file with text, a processing instruction or an end-of-file mark
// after its root was read whole, and still is.
std::size_t rootElementEnd(std::string_view xml);

// The original catalogue parser read an attribute value without quotes (Code=3) up to the next
// blank, '/' or '>', and hand-written catalogues may rely on it; XML wants quotes. This puts
// such values of every start tag in double quotes and leaves everything else as it is.
std::string withQuotedAttributeValues(std::string_view xml);

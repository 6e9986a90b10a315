#pragma once

#include <cstddef>
#include <string_view>

// TinyXML parses nested elements by recursion, one stack frame set per level, so a file of
// a few hundred thousand nested elements ends the program. This scan looks at the bytes
// without recursion and says whether any element lies deeper than `limit` levels, before
// the parser is given them. It reads tags the way TinyXML does (comments, CDATA,
// declarations and quoted attribute values hide what looks like a tag), so that it never
// counts fewer levels than the parser would enter; a malformed file may count more.
bool xmlNestsDeeperThan(std::string_view xml, std::size_t limit);

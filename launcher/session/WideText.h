#pragma once

#include <string>
#include <string_view>

// The session layer keeps its texts in UTF-16, like the wide strings of the original
// platform; the debug output and callers outside the layer speak UTF-8.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

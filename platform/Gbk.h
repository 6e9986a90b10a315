#pragma once

#include <string>
#include <string_view>

// Text is UTF-8 inside the programs and GBK (code page 936) wherever it leaves them: logs,
// settings, catalogue files, billing messages. These two functions are the only crossing.
// A sequence that has no counterpart in the other encoding becomes '?', so a conversion
// never fails and never drops the rest of the text.
std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

#pragma once

#include <string>
#include <string_view>

// Older Chinese news sites often send their pages without saying how they are encoded; the
// browser engine then guesses a Western encoding and shows mojibake. Such pages are GBK.

// The character set a news page is read with: the one its Content-Type header names, else
// the one a byte-order mark or a <meta> tag near its start names, else "GBK".
std::string newsPageCharset(std::string_view contentType, std::string_view body);

// The media type of a Content-Type header, lower case, without parameters ("text/html").
std::string mediaTypeOf(std::string_view contentType);

#pragma once

#include <string>
#include <string_view>

// Many news servers send their pages without saying how they are encoded (nginx sends
// "text/html" alone for an .html file); the browser engine then guesses a Western encoding
// and shows mojibake. Such a page is read as UTF-8 when its bytes are UTF-8, as older
// Chinese sites' GBK otherwise.

// The character set a news page is read with, in this order: the one its Content-Type header
// names; a byte-order mark; a <meta> tag in the first 4 KiB; UTF-8 when the body is valid
// UTF-8 holding non-ASCII bytes; else "GBK".
std::string newsPageCharset(std::string_view contentType, std::string_view body);

// The media type of a Content-Type header, lower case, without parameters ("text/html").
std::string mediaTypeOf(std::string_view contentType);

// True when a body sent without a Content-Type starts (after blanks) the way an HTML page
// does: a doctype, <html>, <head>, <body>, <meta>, <title> or a comment.
bool looksLikeHtml(std::string_view body);

// True when `text` holds only whole, shortest-form UTF-8 sequences of Unicode scalar values.
bool isValidUtf8(std::string_view text);

/*
 * Checks how the charset of a news page is chosen, when an untyped body counts as HTML and how a
 * media type is cut out of a header. The table gives the sources in falling rank: header, byte
 * order mark, meta tag, then the bytes, with GBK as the fallback.
 */
#include "launcher/core/NewsCharset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kUtf8News = "<html><head><title>平台新闻</title></head></html>";
const std::string kGbkNews = "<html><head><title>\xc6\xbd\xcc\xa8\xd0\xc2\xce\xc5</title></html>";

} // namespace

TEST(NewsCharset, TheHeaderAMarkAMetaTagThenTheBytesThemselvesNameTheCharset) {
    // The 5000 spaces push the tag beyond the part of the page that is searched for a declaration.
    const std::string late = std::string(5000, ' ') + "<meta charset=\"utf-8\">";
    // A declared charset is expected in the page's own spelling, so "utf-8" and "UTF-8" are
    // different results here. The UTF-16 body is made from a C string and ends at its first zero
    // byte, leaving FF FE 3C; the mark alone must decide.
    const struct {
        const char* contentType;
        std::string body;
        const char* charset;
    } cases[] = {
        {"text/html; charset=UTF-8", "<meta charset=gb2312>", "UTF-8"},
        {"text/html;charset=\"big5\"", "", "big5"},
        {"text/html; charset=gbk", kUtf8News, "gbk"}, // the server's word wins over the bytes
        {"text/html", "<html><head><title>x</title></head></html>", "GBK"},
        {"", "", "GBK"},
        {"text/html", "\xEF\xBB\xBF<html>", "UTF-8"},
        {"text/html", "\xFF\xFE<\0h\0", "UTF-16LE"},
        {"text/html", "<HTML><HEAD><META CHARSET = 'utf-8'>", "utf-8"},
        {"text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><title>",
         "gb2312"},
        {"text/html", "<meta name=\"keywords\" content=\"news\"><meta charset=\"big5\">", "big5"},
        {"text/html", "<meta charset=\"\"><meta name=x>", "GBK"},
        {"text/html", late, "GBK"},                             // too far in to count
        {"text/html", "<meta charset=gbk>" + kUtf8News, "gbk"}, // the page's word wins too
        // Undeclared: valid UTF-8 with Chinese in it is UTF-8, anything else GBK.
        {"text/html", kUtf8News, "UTF-8"},
        {"", kUtf8News, "UTF-8"},
        {"text/html", kGbkNews, "GBK"},
        {"text/html", kUtf8News + "\xB0", "GBK"},          // one stray byte is not UTF-8
        {"text/html", "<p>\xC0\xAF</p>", "GBK"},           // an overlong '/'
        {"text/html", "<p>\xED\xA0\x80</p>", "GBK"},       // a surrogate
        {"text/html", "<p>\xF4\x90\x80\x80</p>", "GBK"},   // past U+10FFFF
        {"text/html", "<p>\xE5\xB9</p>", "GBK"},           // cut short
        {"text/html", "<p>\xF0\x9F\x8E\xAE</p>", "UTF-8"}, // four bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(newsPageCharset(c.contentType, c.body), c.charset)
            << c.contentType << " | " << c.body.substr(0, 60);
}

TEST(NewsCharset, ABodyWithoutContentTypeIsHtmlOnlyWhenItStartsLikeHtml) {
    // Leading blanks, a byte order mark and letter case must not matter. A paragraph counts here
    // only because a comment precedes it; the list below has one alone, which is refused.
    for (const char* html :
         {"<!DOCTYPE html><title>x</title>", "  \r\n\t<html>", "<HEAD>", "<body>", "<meta x>",
          "<title>新闻</title>", "<!-- news -->\n<p>", "\xEF\xBB\xBF<!doctype HTML>"})
        EXPECT_TRUE(looksLikeHtml(html)) << html;
    // "<htm" is a tag name cut short, and "text <html>" has its tag too late: only the start of
    // the body counts.
    for (const char* other : {"", "   ", "GIF89a", "{\"news\":1}", "<?xml version=\"1.0\"?>",
                              "<p>新闻</p>", "text <html>", "<htm"})
        EXPECT_FALSE(looksLikeHtml(other)) << other;
}

TEST(NewsCharset, TheMediaTypeIsTheHeaderWithoutItsParameters) {
    // The result is trimmed and in lower case, so callers can compare it directly.
    EXPECT_EQ(mediaTypeOf(" Text/HTML ; charset=gbk"), "text/html");
    EXPECT_EQ(mediaTypeOf("image/png"), "image/png");
    EXPECT_EQ(mediaTypeOf(""), "");
}

#include "launcher/core/NewsCharset.h"

#include <gtest/gtest.h>

#include <string>

TEST(NewsCharset, TheHeaderThenAMarkOrMetaTagNameTheCharsetAndNothingMeansGbk) {
    const std::string late = std::string(5000, ' ') + "<meta charset=\"utf-8\">";
    const struct {
        const char* contentType;
        std::string body;
        const char* charset;
    } cases[] = {
        {"text/html; charset=UTF-8", "<meta charset=gb2312>", "UTF-8"},
        {"text/html;charset=\"big5\"", "", "big5"},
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
        {"text/html", late, "GBK"}, // too far in to count
    };
    for (const auto& c : cases)
        EXPECT_EQ(newsPageCharset(c.contentType, c.body), c.charset)
            << c.contentType << " | " << c.body.substr(0, 60);
}

TEST(NewsCharset, TheMediaTypeIsTheHeaderWithoutItsParameters) {
    EXPECT_EQ(mediaTypeOf(" Text/HTML ; charset=gbk"), "text/html");
    EXPECT_EQ(mediaTypeOf("image/png"), "image/png");
    EXPECT_EQ(mediaTypeOf(""), "");
}

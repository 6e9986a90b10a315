#include "platform/Gbk.h"

#include <gtest/gtest.h>

// GBK bytes as `iconv -f utf-8 -t gbk | xxd` gives them.
TEST(Gbk, KnownTextsConvertBothWays) {
    const struct {
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"错误", "\xB4\xED\xCE\xF3"},
        {"宋体", "\xCB\xCE\xCC\xE5"},
        {"，", "\xA3\xAC"},
        {"ID:12，错误!", "ID:12\xA3\xAC\xB4\xED\xCE\xF3!"},
        {"plain ASCII 123", "plain ASCII 123"},
        {"", ""},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        // Code page 936 has the euro sign at 0x80, which plain GBK lacks.
        {"€", "\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.utf8;
    }
}

TEST(Gbk, UnconvertibleUtf8BecomesOneQuestionMarkAndTheRestConverts) {
    const struct {
        std::string utf8;
        std::string gbk;
    } cases[] = {
        {"a\xF0\x9F\x98\x80"
         "b",
         "a?b"}, // an emoji has no GBK form
        {"a\xFF"
         "b",
         "a?b"},                               // a byte that starts nothing
        {"\xE9\x94\x99\xE9\x94", "\xB4\xED?"}, // a character cut short at the end
        {"\xE9\x94"
         "A错",
         "?A\xB4\xED"}, // cut short in the middle
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk);
}

TEST(Gbk, UnconvertibleGbkBecomesOneQuestionMarkAndTheRestConverts) {
    const struct {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"\xAA\xA1x", "?x"},     // a well-formed pair without a character
        {"\x81\x30x", "?0x"},    // a lead byte with a trail byte GBK never uses
        {"\xB4\xED\xCE", "错?"}, // a lead byte alone at the end
        {"\xFFok", "?ok"},       // no lead byte at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8);
}

TEST(Gbk, LongTextsConvertWhole) {
    std::string utf8;
    std::string gbk;
    for (int i = 0; i < 3000; ++i) {
        utf8 += "错误,";
        gbk += "\xB4\xED\xCE\xF3,";
    }
    EXPECT_EQ(utf8ToGbk(utf8), gbk);
    EXPECT_EQ(gbkToUtf8(gbk), utf8);
}

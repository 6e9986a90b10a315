/*
 * Checks the log the programs write as an HTML page, from the exact bytes on disk to its behaviour
 * under two threads. LogOpen picks file name, heading and date line by variant and writes into the
 * current folder, so each test first moves into a temporary one. The log is state shared by the
 * whole process: entries count only between LogOpen and LogClose, and a test has to close what it
 * opened. Files are GBK on disk, so expected text is converted to GBK or the file is read back as
 * UTF-8. The last test covers htmlEscape, which callers apply to outside text themselves.
 */
#include "common/HtmlLog.h"

#include "platform/Gbk.h"
#include "tests/common/CommonTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Errors and warnings open a bold tag that their entries must close again; the info opening has
// none.
const std::string kErrorOpen = "<font face=\"宋体\" size=\"2\" color=\"#FF0000\"><b>";
const std::string kWarningOpen = "<font face=\"宋体\" size=\"2\" color=\"#E7651A\"><b>";
const std::string kInfoOpen = "<font face=\"宋体\" size=\"2\" color=\"#000000\">";

struct VariantCase {
    LogVariant variant;
    const char* fileName;
    const char* heading;
    bool dateLine;
};

class HtmlLogVariants : public ::testing::TestWithParam<VariantCase> {};

// The whole file, byte for byte: a binary header with bare line feeds, entries whose line
// feeds became CR LF, the trailer without a line feed, nothing after LogClose.
TEST_P(HtmlLogVariants, WritesExactBytes) {
    const VariantCase& c = GetParam();
    TempDir dir;
    // Declared after dir, so it is destroyed first, before the folder itself goes.
    ScopedCurrentFolder inDir(dir.path());

    const std::time_t before = std::time(nullptr);
    LogOpen(c.variant);
    LogError("错误 %d", 7);
    // The markup in the format comes out as markup: the log functions do not escape what they are
    // given.
    LogWarning("warn <b>%s</b>", "x");
    LogInfo("<li>line one\nline two");
    LogClose();
    LogInfo("after close");
    LogError("after close");

    const std::string bytes = readFile(dir / c.fileName);
    std::string header = "<html><head><title>Log 记录文件：</title></head><body>\n"
                         "<font face=\"宋体\" size=\"4\" color=\"#000000\"><b><u>" +
                         std::string(c.heading) + "</u></b></font><br>\n";
    if (c.dateLine) {
        // The time is read inside LogOpen: take the date text from the file, check its form
        // and that it names the moment the log was opened.
        const std::string text = gbkToUtf8(bytes);
        std::smatch match;
        // Group 1 is the whole date text, which goes into the expected header; groups 2 to 7 are
        // year, month, day, hour, minute and second.
        const std::regex dateForm(
            "日期：((\\d{4})-(\\d{1,2})-(\\d{1,2})，(\\d{1,2}):(\\d{1,2}):(\\d{1,2}))<");
        ASSERT_TRUE(std::regex_search(text, match, dateForm)) << text;
        std::tm local{};
        localtime_r(&before, &local);
        // A tm counts years from 1900 and months from 0.
        EXPECT_EQ(std::stoi(match[2]), local.tm_year + 1900);
        EXPECT_EQ(std::stoi(match[3]), local.tm_mon + 1);
        // Runs from month to second. "9" and a lone "0" pass, "09" does not.
        for (int field = 3; field <= 7; ++field)
            EXPECT_FALSE(match[field].length() == 2 && match[field].str()[0] == '0')
                << "zero padding in " << match[1];
        header += "<font face=\"宋体\" size=\"2\" color=\"#000000\">日期：" + match[1].str() +
                  "</font><br>\n";
    }
    const std::string entries = kErrorOpen + "错误 7</b></font><br>\r\n" + kWarningOpen +
                                "warn <b>x</b></b></font><br>\r\n" + kInfoOpen +
                                "<li>line one\r\nline two</font><br>\r\n" + "</body></html>";
    EXPECT_EQ(bytes, utf8ToGbk(header + entries));
    // The font name really is GBK on disk.
    EXPECT_NE(bytes.find("\xcb\xce\xcc\xe5"), std::string::npos);
}

// Patcher and Relauncher share file name and heading; the date line is all that differs between
// them.
INSTANTIATE_TEST_SUITE_P(AllPrograms, HtmlLogVariants,
                         ::testing::Values(VariantCase{LogVariant::Launcher, "Log.htm",
                                                       "Zelv Launcher Log 记录文件", true},
                                           VariantCase{LogVariant::Patcher, "Update_Log.htm",
                                                       "Zelv Relauncher Log 记录文件", false},
                                           VariantCase{LogVariant::Relauncher, "Update_Log.htm",
                                                       "Zelv Relauncher Log 记录文件", true}),
                         [](const auto& info) {
                             // The names become part of the test names, so they must be unique and
                             // made of plain letters and digits.
                             switch (info.param.variant) {
                             case LogVariant::Launcher:
                                 return "Launcher";
                             case LogVariant::Patcher:
                                 return "Patcher";
                             default:
                                 return "Relauncher";
                             }
                         });

TEST(HtmlLog, SecondOpenTruncatesAndArgumentsStayLiteral) {
    TempDir dir;
    ScopedCurrentFolder inDir(dir.path());
    LogOpen(LogVariant::Patcher);
    LogInfo("first run");
    LogClose();

    LogOpen(LogVariant::Patcher);
    // The percent signs come in through an argument, so they must be written as they are and not
    // read as a format again.
    LogInfo("%s", "100% %d %s %n");
    // Read while the log is still open: an entry has to be in the file once LogInfo returns, not
    // only after LogClose.
    const std::string text = readLogUtf8(dir / "Update_Log.htm");
    LogClose();
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find(kInfoOpen + "100% %d %s %n</font><br>\r\n"), std::string::npos) << text;
    // The last "<html>" is also at position 0, so the file holds one header only.
    EXPECT_EQ(text.rfind("<html>"), 0u);
}

TEST(HtmlLog, StaysOffWhenTheFileCannotBeCreated) {
    TempDir dir;
    ScopedCurrentFolder inDir(dir.path());
    // A folder of the same name keeps LogOpen from creating its file. The calls after it must then
    // do nothing and leave the folder alone.
    std::filesystem::create_directory(dir / "Log.htm");
    LogOpen(LogVariant::Launcher);
    LogError("lost");
    LogClose();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Log.htm"));

    // A later successful open works normally.
    std::filesystem::remove(dir / "Log.htm");
    LogOpen(LogVariant::Launcher);
    LogInfo("kept");
    LogClose();
    EXPECT_NE(readLogUtf8(dir / "Log.htm").find("kept"), std::string::npos);
}

TEST(HtmlLog, EntriesFromTwoThreadsNeverInterleave) {
    TempDir dir;
    ScopedCurrentFolder inDir(dir.path());
    // The Patcher variant has no date line. That line opens with the same tag as kInfoOpen, so
    // with another variant the search below would start there and not at the first entry.
    LogOpen(LogVariant::Patcher);
    const std::string longA(600, 'a');
    const std::string longB(600, 'b');
    auto writer = [](const std::string& text) {
        for (int i = 0; i < 200; ++i)
            LogInfo("%s\n%s", text.c_str(), text.c_str());
    };
    std::thread first(writer, longA);
    std::thread second(writer, longB);
    // Both threads must be done before LogClose, since entries logged after it are dropped.
    first.join();
    second.join();
    LogClose();

    const std::string text = readLogUtf8(dir / "Update_Log.htm");
    const std::string entryA = kInfoOpen + longA + "\r\n" + longA + "</font><br>\r\n";
    const std::string entryB = kInfoOpen + longB + "\r\n" + longB + "</font><br>\r\n";
    std::size_t position = text.find(kInfoOpen);
    int countA = 0, countB = 0;
    // Each round must find one whole entry exactly where the last one ended, up to the trailer. A
    // file that ends without the trailer also lands in the FAIL branch, as nothing matches there.
    while (position != std::string::npos && text.compare(position, 6, "</body") != 0) {
        if (text.compare(position, entryA.size(), entryA) == 0) {
            ++countA;
            position += entryA.size();
        } else if (text.compare(position, entryB.size(), entryB) == 0) {
            ++countB;
            position += entryB.size();
        } else {
            FAIL() << "interleaved entry at byte " << position;
        }
    }
    // Together with the walk above this shows that no entry was lost, either.
    EXPECT_EQ(countA, 200);
    EXPECT_EQ(countB, 200);
}

} // namespace

// The last case shows that text is escaped again if it already was, so it must pass through
// htmlEscape just once. It also shows the ampersand of a new entity staying single: "<" gives
// "&lt;", not "&amp;lt;".
TEST(HtmlEscape, OutsideTextCannotBecomeMarkup) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain 文本", "plain 文本"},
        {"<svg/onload=alert(1)>", "&lt;svg/onload=alert(1)&gt;"},
        {"a & b", "a &amp; b"},
        {"&lt;", "&amp;lt;"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(htmlEscape(text), escaped) << text;
}

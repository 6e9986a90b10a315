/*
 * Checks how digests are read from downloaded text: what is trimmed, what is cut and when a
 * warning is logged. The table tests run each case inside withLog, which gives it a log of its
 * own, so a warning from one case cannot be mistaken for another's.
 */
#include "common/DigestFile.h"

#include "common/HtmlLog.h"
#include "common/Md5.h"
#include "tests/common/CommonTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// The MD5 of "abc" in 32 lower-case digits, the same input that the CRLF test hashes locally.
const std::string kDigest = "900150983cd24fb0d6963f7d28e17f72";
const char kLauncherWarning[] = "获取的主程序验证长度不正确。";

// Runs `body` with the launcher log open in a fresh folder and returns the log text.
template <typename Body> std::string withLog(Body body) {
    TempDir dir;
    ScopedCurrentFolder inDir(dir.path());
    LogOpen(LogVariant::Launcher);
    body();
    // Closed before it is read, so the text is complete. The return value is built while the
    // folder still exists, since dir is destroyed only afterwards.
    LogClose();
    return readLogUtf8(dir / "Log.htm");
}

struct SingleCase {
    const char* name;
    std::string text;
    DigestFileReader reader;
    std::string expected;
    // Whether kLauncherWarning must appear in the log; false means it must be absent.
    bool warns;
};

TEST(DigestFile, SingleDigestCases) {
    // Trailing spaces go first, then line ends, each once. With "\n \n" behind the digest no space
    // is at the end, so only the last line feed goes: 35 characters become 34, which are cut to 32
    // with a warning. With "\n " both go and nothing is cut. The empty text shows that being too
    // short does not warn.
    const SingleCase cases[] = {
        {"plain", kDigest, DigestFileReader::Launcher, kDigest, false},
        {"crlf", kDigest + "\r\n", DigestFileReader::Launcher, kDigest, false},
        {"spaces in front, line feeds behind", "  " + kDigest + "\n\n", DigestFileReader::Launcher,
         kDigest, false},
        // A space before the line end is never reached once the line feed has been trimmed.
        {"space before crlf", kDigest + " \r\n", DigestFileReader::Launcher, kDigest, true},
        {"upper case kept", "900150983CD24FB0D6963F7D28E17F72\n", DigestFileReader::Launcher,
         "900150983CD24FB0D6963F7D28E17F72", false},
        {"space after line feed", kDigest + "\n ", DigestFileReader::Launcher, kDigest, false},
        // One class after the other: the space between two line feeds is never reached, so
        // the text stays too long and is cut with a warning.
        {"space between line feeds", kDigest + "\n \n", DigestFileReader::Launcher, kDigest, true},
        {"tab kept by the launcher", kDigest + "\t", DigestFileReader::Launcher, kDigest, true},
        {"tab trimmed by the patcher", kDigest + "\t\r\n", DigestFileReader::Patcher, kDigest,
         false},
        {"long text cut", kDigest + "0123456789", DigestFileReader::Patcher, kDigest, true},
        {"empty", "", DigestFileReader::Launcher, "", false},
    };
    for (const SingleCase& c : cases) {
        std::string read;
        // The reader returns the digest but reports a bad length only in the log, so both are
        // captured.
        const std::string log = withLog([&] { read = readSingleDigest(c.text, c.reader); });
        EXPECT_EQ(read, c.expected) << c.name;
        EXPECT_EQ(log.find(kLauncherWarning) != std::string::npos, c.warns) << c.name;
    }
}

// The served digest is in upper case with a line end, and must still match the one computed here,
// so the comparison has to ignore case.
TEST(DigestFile, DigestWithCrLfEqualsTheLocalDigest) {
    const std::string served = "900150983CD24FB0D6963F7D28E17F72\r\n";
    EXPECT_TRUE(
        digestsEqual(readSingleDigest(served, DigestFileReader::Launcher), GetMD5("abc", 3)));
}

// The first word is the game list's digest and the second the region list's, split at spaces, tabs
// or line ends; a third word is ignored. A missing word gives an empty digest without a warning.
TEST(DigestFile, XmlDigestWords) {
    // 40 characters, 8 more than a digest. Unlike readSingleDigest, readXmlDigests warns but
    // returns the word uncut.
    const std::string longWord(40, 'f');
    struct Case {
        std::string text;
        std::string game;
        std::string region;
        bool gameWarns;
        bool regionWarns;
    } cases[] = {
        {kDigest + " " + kDigest, kDigest, kDigest, false, false},
        {"\r\n" + kDigest + "\r\n\t" + "ABC\r\n", kDigest, "ABC", false, false},
        {kDigest, kDigest, "", false, false},
        {"", "", "", false, false},
        {longWord + "\n" + kDigest, longWord, kDigest, true, false},
        {kDigest + "\n" + longWord + " extra", kDigest, longWord, false, true},
    };
    for (const Case& c : cases) {
        XmlDigests read;
        const std::string log = withLog([&] { read = readXmlDigests(c.text); });
        EXPECT_EQ(read.gameList, c.game) << c.text;
        EXPECT_EQ(read.regionList, c.region) << c.text;
        // Each list has its own warning, so an overlong word must be blamed on the right one and
        // leave the other silent.
        EXPECT_EQ(log.find("获取的游戏列表验证长度不正确。") != std::string::npos, c.gameWarns);
        EXPECT_EQ(log.find("获取的区域列表验证长度不正确。") != std::string::npos, c.regionWarns);
    }
}

} // namespace

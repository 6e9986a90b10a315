// The publish program run as an operator runs it; its trees checked with OpenSSL's MD5, Python's
// zipfile module and byte comparisons.

#include "platform/Gbk.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/ReferenceMd5.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs publish as a child process for its patch, launcher and catalogue commands and compares the
// resulting trees with what independent tools say. The usual path is to write inputs into a
// temporary folder, call publish, check the exit code, then read the output through
// unpackWithPython, filesBelow or a reference MD5. A refusal has to give its exit code and a
// telling message on standard error, and leave no output. Exit code 1 means that the input was
// refused, 2 that the command line was not understood.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

ChildResult publish(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{PUBLISH_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runChild(command);
}

// Content of the only entry of a ZIP archive, by Python; "name|method|" in front.
std::string unpackWithPython(const fs::path& archive) {
    // Python's assert makes the exit code non-zero when the archive holds more or fewer than one
    // entry. The content goes out through the byte buffer, so no encoding or newline conversion
    // can hide a difference.
    const ChildResult result =
        runChild({"/usr/bin/env", "python3", "-c",
                  "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                  "assert len(z.infolist()) == 1\ni = z.infolist()[0]\n"
                  "sys.stdout.buffer.write(('%s|%d|' % (i.filename, i.compress_type)).encode() + "
                  "z.read(i))",
                  archive.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return result.standardOutput;
}

std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator would throw on a missing folder, so one that was never made counts as empty;
    // the refusal tests depend on that.
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory order is unspecified. Sorting is by byte value, so "Update.TXT" comes before
    // "bin/..." in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(PublishPatch, WritesTheListItsDigestAndOnePackedFilePerGameFile) {
    TempDir dir;
    const fs::path game = dir / "game";
    writeFile(game / "readme.txt", "read me\n");
    writeFile(game / "bin" / "sub" / "deep" / "Data_01.bin", std::string(3000, 'x'));
    writeFile(game / "empty.dat", "");
    // This spelling differs from the Update.TXT that publish writes, and the file is still left
    // out. Leaving out applies at the root: bin/Update_Log.htm is packed and listed.
    writeFile(game / "Update.txt", "a patcher's old list");      // not part of the game
    writeFile(game / "update_log.htm", "<li>the patcher's log"); // nor is this
    writeFile(game / "bin" / "Update_Log.htm", "a game file of that name");

    const ChildResult result = publish({"patch", game.string(), (dir / "out").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_NE(result.standardOutput.find("skipped Update.txt"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("skipped update_log.htm"), std::string::npos);

    const fs::path gm50 = dir / "out" / "gm50";
    EXPECT_EQ(filesBelow(gm50),
              (std::vector<std::string>{"Update.TXT", "bin/Update_Log.htm.bz2",
                                        "bin/sub/deep/Data_01.bin.bz2", "empty.dat.bz2",
                                        "readme.txt.bz2", "update_md5.dat"}));
    const std::string list = readFile(gm50 / "Update.TXT");
    // A folder's own files come before those of its subfolders, so the order differs from
    // filesBelow, where bin/ sorts before empty.dat. Files at the root have no path line. Size and
    // digest are those of the unpacked file: Update_Log.htm has 24 bytes.
    EXPECT_EQ(
        list,
        "create\r\n{\r\nname:empty.dat\r\nsize:0\r\nmd5:" + referenceMd5OfFile(game / "empty.dat") +
            "\r\n}\r\n"
            "create\r\n{\r\nname:readme.txt\r\nsize:8\r\nmd5:" +
            referenceMd5OfFile(game / "readme.txt") +
            "\r\n}\r\n"
            "create\r\n{\r\nname:Update_Log.htm\r\npath:bin\r\nsize:24\r\nmd5:" +
            referenceMd5OfFile(game / "bin/Update_Log.htm") +
            "\r\n}\r\n"
            "create\r\n{\r\nname:Data_01.bin\r\npath:bin/sub/deep\r\nsize:3000\r\nmd5:" +
            referenceMd5OfFile(game / "bin/sub/deep/Data_01.bin") + "\r\n}\r\n");
    EXPECT_EQ(readFile(gm50 / "update_md5.dat"), referenceMd5OfFile(gm50 / "Update.TXT") + "\r\n");

    // Despite the .bz2 ending each file is a ZIP archive. Its entry carries the bare file name
    // without the folder, and method 8 is deflate, used even for the empty file.
    EXPECT_EQ(unpackWithPython(gm50 / "readme.txt.bz2"), "readme.txt|8|read me\n");
    EXPECT_EQ(unpackWithPython(gm50 / "bin/sub/deep/Data_01.bin.bz2"),
              "Data_01.bin|8|" + std::string(3000, 'x'));
    EXPECT_EQ(unpackWithPython(gm50 / "empty.dat.bz2"), "empty.dat|8|");
}

TEST(PublishPatch, RefusesNamesThatCannotTravelAndWritesNothing) {
    for (const std::string name : {"two words.bin", "bin/odd#name.bin", "c:colon.txt",
                                   "bin/100%.txt", "folder with space/a.bin"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // A publishable file lies beside the bad one, so the empty output shows that names are
        // checked before anything is written.
        writeFile(dir / "game" / "fine.bin", "fine");
        writeFile(dir / "game" / name, "data");
        const ChildResult result =
            publish({"patch", (dir / "game").string(), (dir / "out").string()});
        EXPECT_EQ(result.exitCode, kFailed);
        EXPECT_NE(result.standardError.find(name), std::string::npos) << result.standardError;
        EXPECT_TRUE(filesBelow(dir / "out").empty());
    }
}

TEST(PublishPatch, RefusesAnOutputFolderInsideTheGameFolder) {
    TempDir dir;
    writeFile(dir / "game" / "a.txt", "a");
    const ChildResult result =
        publish({"patch", (dir / "game").string(), (dir / "game" / "server").string()});
    EXPECT_EQ(result.exitCode, kFailed);
    EXPECT_NE(result.standardError.find("inside the game folder"), std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fs::exists(dir / "game" / "server"));
}

TEST(PublishPatch, RepublishingReplacesFilesWithoutTouchingOpenOnes) {
    TempDir dir;
    writeFile(dir / "game" / "a.txt", "first edition");
    ASSERT_EQ(publish({"patch", (dir / "game").string(), (dir / "out").string()}).exitCode, 0);
    const fs::path list = dir / "out" / "gm50" / "Update.TXT";
    const std::string firstList = readFile(list);

    // A server still sending the old list keeps reading it whole.
    const int reader = open(list.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // 13 bytes become 22, so the two lists have equal length and differ in the size and the
    // digest.
    writeFile(dir / "game" / "a.txt", "second edition, longer");
    ASSERT_EQ(publish({"patch", (dir / "game").string(), (dir / "out").string()}).exitCode, 0);
    std::string stillRead(firstList.size() + 10, '\0');
    stillRead.resize(static_cast<std::size_t>(read(reader, stillRead.data(), stillRead.size())));
    close(reader);

    EXPECT_EQ(stillRead, firstList);
    EXPECT_NE(readFile(list), firstList);
    EXPECT_EQ(unpackWithPython(dir / "out" / "gm50" / "a.txt.bz2"),
              "a.txt|8|second edition, longer");
    EXPECT_EQ(
        filesBelow(dir / "out"),
        (std::vector<std::string>{"gm50/Update.TXT", "gm50/a.txt.bz2", "gm50/update_md5.dat"}))
        << "no temporary files are left";
}

TEST(PublishLauncher, WritesThePackageWhereTheUrlPointsAndBothDataFiles) {
    TempDir dir;
    const std::string program = "#!/bin/sh\necho new launcher\n";
    writeFile(dir / "ORBEN_Launcher", program);
    // Host and port play no part in the file's place: the path is taken below the output folder,
    // with %20 turned into a space. launcher_url.dat keeps the URL as it was given.
    const std::string url = "http://updates.example:8080/Launcher/New%20Launcher.pak";
    const ChildResult result =
        publish({"launcher", (dir / "ORBEN_Launcher").string(), url, (dir / "out").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;

    const fs::path package = dir / "out" / "Launcher" / "New Launcher.pak";
    EXPECT_EQ(unpackWithPython(package), "ORBEN_Launcher|8|" + program);
    // The number is the size of the finished package, so it is known only after packing. A space
    // separates it from the URL, so a space inside the URL would make the line ambiguous.
    EXPECT_EQ(readFile(dir / "out" / "Launcher" / "launcher_url.dat"),
              url + " " + std::to_string(fs::file_size(package)) + "\r\n");
    // This digest is of the program inside the package, not of the package.
    EXPECT_EQ(readFile(dir / "out" / "Launcher" / "launcher_md5.dat"),
              referenceMd5OfFile(dir / "ORBEN_Launcher") + "\r\n");
}

TEST(PublishLauncher, RefusesUrlsTheLauncherCannotHandOn) {
    TempDir dir;
    writeFile(dir / "ORBEN_Launcher", "program");
    // Besides a wrong scheme and bad characters there are URLs without a file name or a path, one
    // with a query, one of 269 characters, one with a cut-off percent escape, and one that would
    // put the package where the launcher's digest file goes.
    const std::vector<std::string> urls = {
        "ftp://h/Launcher/a.pak",
        "http://h/Launcher/a b.pak",
        "http://h/Launcher/a|b.pak",
        "http://h/../a.pak",
        "http://h/Launcher/",
        "http://h",
        "http://h/a.pak?edition=2",
        "http://h/" + std::string(260, 'a'),
        "http://h/Launcher/launcher_md5.dat",
        "http://h/a%2",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        const ChildResult result =
            publish({"launcher", (dir / "ORBEN_Launcher").string(), url, (dir / "out").string()});
        EXPECT_EQ(result.exitCode, kFailed);
        EXPECT_NE(result.standardError.find("package URL"), std::string::npos)
            << result.standardError;
        EXPECT_TRUE(filesBelow(dir / "out").empty());
    }
}

TEST(PublishCatalogue, PublishesBothFilesByteForByteWithTheirDigests) {
    TempDir dir;
    // GBK bytes and CR LF line ends would both be at risk if the file were decoded and written
    // anew, so they make the byte comparison strict.
    const std::string games = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Gamelist><Games>"
                              "<Game Code=\"1\"><Name>" +
                              utf8ToGbk("幻想世界") + "</Name></Game></Games></Gamelist>\r\n";
    const std::string regions = "<Regionlist><Regions/></Regionlist>";
    writeFile(dir / "GameList.xml", games);
    writeFile(dir / "RegionList.xml", regions);
    const ChildResult result = publish({"catalogue", (dir / "GameList.xml").string(),
                                        (dir / "RegionList.xml").string(), (dir / "out").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;

    const fs::path launcher = dir / "out" / "Launcher";
    EXPECT_EQ(readFile(launcher / "GameList.xml"), games);
    EXPECT_EQ(readFile(launcher / "RegionList.xml"), regions);
    EXPECT_EQ(readFile(launcher / "xml_md5.dat"), referenceMd5OfFile(dir / "GameList.xml") + " " +
                                                      referenceMd5OfFile(dir / "RegionList.xml") +
                                                      "\r\n");
}

TEST(PublishCatalogue, RefusesFilesTheLauncherCouldNotLoad) {
    const std::string regions = "<Regionlist><Regions/></Regionlist>";
    // The first text leaves Games unclosed; the second is well-formed but has the wrong root. The
    // third needs its length, 10 + 1 + 11 = 22, because a string built from the bare pointer would
    // end at the zero byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<Gamelist><Games></Gamelist>", "not well-formed"},
        {regions, "root element <Gamelist>"}, // the two files swapped
        {std::string("<Gamelist>\0</Gamelist>", 22), "zero byte"},
    };
    for (const auto& [games, complaint] : cases) {
        SCOPED_TRACE(complaint);
        TempDir dir;
        writeFile(dir / "GameList.xml", games);
        writeFile(dir / "RegionList.xml", regions);
        const ChildResult result =
            publish({"catalogue", (dir / "GameList.xml").string(),
                     (dir / "RegionList.xml").string(), (dir / "out").string()});
        EXPECT_EQ(result.exitCode, kFailed);
        EXPECT_NE(result.standardError.find(complaint), std::string::npos) << result.standardError;
        EXPECT_TRUE(filesBelow(dir / "out").empty());
    }
}

TEST(PublishCommandLine, ExplainsItsUsage) {
    // The known commands lack one or more arguments; deploy is unknown, though its argument count
    // would do for patch.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"patch", "only-one"}, {"launcher", "a", "b"}, {"catalogue"}, {"deploy", "x", "y"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const ChildResult result = publish(arguments);
        EXPECT_EQ(result.exitCode, kUsage);
        EXPECT_NE(result.standardError.find("usage:"), std::string::npos);
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage text
    // after a mistake.
    const ChildResult help = publish({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("publish patch GAME_DIR OUT_DIR"), std::string::npos);
}

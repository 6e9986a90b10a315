// The self-updater's logic without a window: reading its command line, the restart command
// line, unpacking and the replacement of the launcher file.

#include "platform/Process.h"
#include "relauncher/FreshFile.h"
#include "relauncher/LauncherReplace.h"
#include "relauncher/PackageUnpack.h"
#include "relauncher/RelauncherArguments.h"
#include "relauncher/RestartCommandLine.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

mode_t permissionsOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(RelauncherArguments, ReadsTheFiveTokensAndRestoresSpaces) {
    auto arguments = parseRelauncherArguments(
        {"4242", "http://h/New|Launcher.pak", "/opt/My|Games/ORBEN_Launcher", "1234",
         "0123456789abcdef0123456789ABCDEF", "extra", "tokens"});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->launcherProcessId, 4242u);
    EXPECT_EQ(arguments->packageUrl, "http://h/New Launcher.pak");
    EXPECT_EQ(arguments->launcherPath, "/opt/My Games/ORBEN_Launcher");
    EXPECT_EQ(arguments->packageSize, 1234);
    EXPECT_EQ(arguments->expectedDigest, "0123456789ABCDEF0123456789ABCDEF");
}

TEST(RelauncherArguments, RefusesMissingOrZeroTokens) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"1", "http://h/p", "/l", "10"},        // four tokens
        {"0", "http://h/p", "/l", "10", "d"},   // no process
        {"abc", "http://h/p", "/l", "10", "d"}, // reads as 0
        {"1", "http://h/p", "/l", "0", "d"},    // size 0
        {"1", "", "/l", "10", "d"},
        {"1", "http://h/p", "", "10", "d"},
        {"1", "http://h/p", "/l", "10", ""},
    };
    for (const auto& tokens : cases)
        EXPECT_FALSE(parseRelauncherArguments(tokens)) << ::testing::PrintToString(tokens);
}

TEST(RestartCommandLine, ThePathSurvivesTheCommandLineSplitter) {
    const std::vector<std::string> paths = {
        "/opt/ORBEN/ORBEN_Launcher",
        "/home/player/My Games/ORBEN Launcher",
        "C:\\Program Files\\ORBEN\\",
        "/odd\"name/with \\\"quotes\\",
        "/tab\there",
    };
    for (const std::string& path : paths) {
        const std::string commandLine = buildRestartCommandLine(path, 31337);
        EXPECT_EQ(splitCommandLine(commandLine), (std::vector<std::string>{path, "ID:31337"}))
            << commandLine;
    }
}

TEST(LauncherReplace, PutsTheNewFileInPlaceWithTheOldPermissions) {
    TempDir dir;
    writeFile(dir / "new", "new launcher");
    writeFile(dir / "launcher", "old launcher");
    fs::permissions(dir / "launcher", fs::perms(0750));

    std::string error;
    ASSERT_TRUE(replaceFileAtomically((dir / "new").string(), (dir / "launcher").string(), &error))
        << error;
    EXPECT_EQ(readFile(dir / "launcher"), "new launcher");
    EXPECT_EQ(permissionsOf(dir / "launcher"), 0750u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"launcher", "new"}));

    // A missing launcher is created as a program file, and one that lost its execute
    // permission gets it back.
    ASSERT_TRUE(replaceFileAtomically((dir / "new").string(), (dir / "fresh").string(), &error));
    EXPECT_EQ(permissionsOf(dir / "fresh"), 0755u);
    writeFile(dir / "plain", "old launcher");
    fs::permissions(dir / "plain", fs::perms(0640));
    ASSERT_TRUE(replaceFileAtomically((dir / "new").string(), (dir / "plain").string(), &error));
    EXPECT_EQ(permissionsOf(dir / "plain"), 0750u);
}

TEST(LauncherReplace, AFailedReplacementLeavesTheOldLauncherAndNoLitter) {
    TempDir dir;
    writeFile(dir / "new", "new launcher");
    // A folder with content cannot be renamed over, even by root.
    fs::create_directory(dir / "launcher");
    writeFile(dir / "launcher" / "inside", "kept");

    std::string error;
    EXPECT_FALSE(
        replaceFileAtomically((dir / "new").string(), (dir / "launcher").string(), &error));
    EXPECT_NE(error.find("launcher"), std::string::npos) << error;
    EXPECT_EQ(readFile(dir / "launcher" / "inside"), "kept");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"launcher", "new"}));

    // A source that cannot be read changes nothing either.
    writeFile(dir / "old", "old launcher");
    EXPECT_FALSE(replaceFileAtomically((dir / "missing").string(), (dir / "old").string(), &error));
    EXPECT_EQ(readFile(dir / "old"), "old launcher");
}

TEST(FreshFile, ALinkPlantedUnderTheNameIsNotFollowed) {
    TempDir dir;
    writeFile(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", dir / "Zelv_Launcher.pak");

    std::FILE* file = createFreshFile((dir / "Zelv_Launcher.pak").string());
    ASSERT_NE(file, nullptr);
    std::fputs("package", file);
    std::fclose(file);
    EXPECT_EQ(readFile(dir / "victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "Zelv_Launcher.pak"));
    EXPECT_EQ(readFile(dir / "Zelv_Launcher.pak"), "package");
    EXPECT_EQ(permissionsOf(dir / "Zelv_Launcher.pak"), 0600u);
}

TEST(PackageUnpack, WritesTheFirstEntryOfAZipToolArchive) {
    TempDir dir;
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += "line " + std::to_string(i) + "\n"; // several 1024-byte reads
    writeFile(dir / "first.bin", big);
    writeFile(dir / "second.bin", "not this one");
    ASSERT_EQ(runChild({"/usr/bin/zip", "-q", "-j", (dir / "package.pak").string(),
                        (dir / "first.bin").string(), (dir / "second.bin").string()})
                  .exitCode,
              0);

    std::string error;
    ASSERT_TRUE(unpackFirstEntry((dir / "package.pak").string(), (dir / "out").string(), &error))
        << error;
    EXPECT_EQ(readFile(dir / "out"), big);
}

TEST(PackageUnpack, AFileThatIsNoArchiveLeavesNoOutput) {
    TempDir dir;
    writeFile(dir / "package.pak", "<html>404 Not Found</html>");
    std::string error;
    EXPECT_FALSE(unpackFirstEntry((dir / "package.pak").string(), (dir / "out").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "out"));
}

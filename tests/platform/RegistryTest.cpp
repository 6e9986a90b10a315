/*
 * Exercises the registry functions on a hive file in a temporary configuration folder, so no test
 * touches the user's own. Most tests create a key, write values below it and read them back, since
 * a value can be written only into an existing key. Others compare the file's text directly or
 * write it by hand, which fixes the format: a bracketed header for each key, followed by its
 * name=value lines. The last ones cover a hive that cannot be read and several writers at once.
 */
#include "platform/Registry.h"

#include "tests/platform/PlatformTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using registry::Result;

class RegistryTest : public ::testing::Test {
protected:
    // The order of the members matters: the folder must exist before the variable and the hive
    // path are derived from it, and on destruction the variable is restored before the folder
    // goes.
    TempDir config;
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.str()};
    fs::path hive = config / "orben" / "registry";
};

TEST_F(RegistryTest, AnEmptyHiveHasNothing) {
    EXPECT_FALSE(registry::keyExists(R"(Software\Marvosa)"));
    EXPECT_EQ(registry::readString(R"(Software\Marvosa)", "Path"), std::nullopt);
    EXPECT_TRUE(registry::subKeys("Software").empty());
    EXPECT_TRUE(registry::valueNames("Software").empty());
    EXPECT_EQ(registry::deleteKey("Software"), Result::NotFound);
    EXPECT_EQ(registry::deleteValue("Software", "x"), Result::NotFound);
    // Neither reads nor failed deletions may create the file.
    EXPECT_FALSE(fs::exists(hive));
}

TEST_F(RegistryTest, KeysAndValuesCompareWithoutCase) {
    EXPECT_EQ(registry::writeString(R"(Software\Marvosa\Games)", "Path", "x"), Result::NotFound);
    ASSERT_EQ(registry::createKey(R"(Software\Marvosa\Games\)"), Result::Ok);
    // Creating the deepest key has created its parents as well.
    EXPECT_TRUE(registry::keyExists("Software"));
    EXPECT_TRUE(registry::keyExists("software/MARVOSA"));
    EXPECT_TRUE(registry::keyExists(R"(\SOFTWARE\marvosa\games)"));
    EXPECT_EQ(registry::createKey("software/marvosa/GAMES"), Result::Ok);

    ASSERT_EQ(registry::writeString(R"(Software\Marvosa\Games)", "InstallPath", "/opt/a"),
              Result::Ok);
    EXPECT_EQ(registry::readString("software/marvosa/games", "INSTALLPATH"), "/opt/a");
    ASSERT_EQ(registry::writeString("SOFTWARE/Marvosa/Games", "installpath", "/opt/b"), Result::Ok);
    EXPECT_EQ(registry::readString(R"(Software\Marvosa\Games)", "InstallPath"), "/opt/b");
    // Overwriting through another spelling replaces the value but keeps the name as first written.
    EXPECT_EQ(registry::valueNames(R"(Software\Marvosa\Games)"),
              std::vector<std::string>{"InstallPath"});
    EXPECT_EQ(registry::readString(R"(Software\Marvosa\Games)", "Other"), std::nullopt);

    // The text up to the first line break is skipped; from there on the order, the spelling and
    // the single value line must match exactly.
    EXPECT_EQ(readFile(hive).substr(readFile(hive).find('\n') + 1),
              "[Software]\n[Software\\Marvosa]\n[Software\\Marvosa\\Games]\nInstallPath=/opt/b\n");
}

TEST_F(RegistryTest, AnyByteButLineBreaksAndZeroOfANameOrValueSurvives) {
    std::string everyByte;
    // Starts at 1 to leave out zero; without the two line breaks 253 bytes remain.
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\r' && byte != '\n')
            everyByte.push_back(static_cast<char>(byte));
    }
    // The last part is not valid UTF-8, so names must be handled as bytes. Its "%41" must not come
    // back as "A", and its "]" must not end the header early.
    const std::string key = "“Tenlo”娱乐平台\\\xD3\xCE\xCF\xB7%41]";
    ASSERT_EQ(registry::createKey(key), Result::Ok);
    // The names and values contain the characters that structure the file, an empty name, and a
    // trailing blank that trimming would lose.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"All", everyByte},
        {"", "default value"},
        {"=[#%\t name", "tab\tand\x1F"},
        {"Path", "C:\\Games\\Glimmora\\ "},
    };
    for (const auto& [name, value] : values)
        ASSERT_EQ(registry::writeString(key, name, value), Result::Ok) << name;
    for (const auto& [name, value] : values)
        EXPECT_EQ(registry::readString(key, name), value) << name;
    EXPECT_EQ(registry::subKeys("“Tenlo”娱乐平台"),
              std::vector<std::string>{"\xD3\xCE\xCF\xB7%41]"});
    EXPECT_EQ(registry::valueNames(key).size(), values.size());
}

TEST_F(RegistryTest, LineBreaksAndZeroBytesAreRefusedAndNothingIsWritten) {
    ASSERT_EQ(registry::createKey(R"(Software\Tenlo\Game1)"), Result::Ok);
    ASSERT_EQ(registry::writeString(R"(Software\Tenlo\Game1)", "Path", "/games/one"), Result::Ok);
    const std::string before = readFile(hive);
    // The length is given because a plain C string would end at the zero and leave this empty.
    const std::string zero("\0", 1);
    // Each case spoils one of the three parts. Written as they are, the first would begin a new
    // header line and "/x\nOther=1" would add a second value.
    const struct {
        std::string key;
        std::string name;
        std::string value;
    } cases[] = {
        {"Software\\Tenlo\\Game1\n[Software", "Path", "/x"},
        {"Software\\Tenlo\\Game1" + zero, "Path", "/x"},
        {"Software\\Tenlo\\Game1", "Path\r", "/x"},
        {"Software\\Tenlo\\Game1", "Pa" + zero + "th", "/x"},
        {"Software\\Tenlo\\Game1", "Path", "/x\nOther=1"},
        {"Software\\Tenlo\\Game1", "Path", "/x\r"},
        {"Software\\Tenlo\\Game1", "Path", "/x" + zero + "/y"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(registry::writeString(c.key, c.name, c.value, &error), Result::Refused)
            << c.key << "|" << c.name << "|" << c.value;
        EXPECT_NE(error.find("registry not changed"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(registry::createKey("Software\\New\nKey", &error), Result::Refused);
    EXPECT_EQ(registry::createKey("Software\\New" + zero, &error), Result::Refused);
    EXPECT_NE(error.find("key path"), std::string::npos) << error;
    // The whole file is compared, so a refused call may not even rewrite it in another form.
    EXPECT_EQ(readFile(hive), before);
    EXPECT_EQ(registry::readString(R"(Software\Tenlo\Game1)", "Path"), "/games/one");
}

TEST_F(RegistryTest, AHiveWrittenWithEscapedLineBreaksStillReads) {
    writeFile(hive, "[Software\\Old]\nPath=/a%0Ab%00c\nname%0D=v\n");
    // The length of 6 counts the line break and the zero byte; without it the expected string
    // would stop after "b".
    EXPECT_EQ(registry::readString(R"(Software\Old)", "Path"), std::string("/a\nb\0c", 6));
    EXPECT_EQ(registry::readString(R"(Software\Old)", "name\r"), "v");
}

TEST_F(RegistryTest, DeletingRefusesKeysWithSubKeys) {
    ASSERT_EQ(registry::createKey(R"(Software\Marvosa\Games)"), Result::Ok);
    ASSERT_EQ(registry::writeString(R"(Software\Marvosa)", "v", "1"), Result::Ok);
    // Nothing may be removed on this result; the key can go only after its sub key, as the steps
    // below do.
    EXPECT_EQ(registry::deleteKey(R"(Software\Marvosa)"), Result::HasSubKeys);
    EXPECT_TRUE(registry::keyExists(R"(Software\Marvosa)"));
    EXPECT_EQ(registry::deleteKey(R"(software\marvosa\GAMES)"), Result::Ok);
    EXPECT_FALSE(registry::keyExists(R"(Software\Marvosa\Games)"));
    EXPECT_EQ(registry::deleteKey(R"(Software\Marvosa\Games)"), Result::NotFound);
    EXPECT_EQ(registry::deleteValue(R"(Software\Marvosa)", "V"), Result::Ok);
    EXPECT_EQ(registry::deleteValue(R"(Software\Marvosa)", "v"), Result::NotFound);
    EXPECT_EQ(registry::deleteKey(R"(Software\Marvosa)"), Result::Ok);
    EXPECT_EQ(registry::deleteKey(""), Result::NotFound);
}

TEST_F(RegistryTest, SubKeysAreListedAlphabeticallyAndValuesInWritingOrder) {
    // "Beta\Expansion" finds the existing "beta", so no fourth key appears and the first spelling
    // stays.
    for (const char* game : {"zeta", "Alpha", "beta", "Beta\\Expansion"})
        ASSERT_EQ(registry::createKey(std::string("Games\\") + game), Result::Ok);
    EXPECT_EQ(registry::subKeys("GAMES"), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(registry::subKeys("games/BETA"), std::vector<std::string>{"Expansion"});
    // The empty path stands for the root, whose sub keys are the top-level keys.
    EXPECT_EQ(registry::subKeys(""), std::vector<std::string>{"Games"});
    for (const char* name : {"b", "a", "c"})
        ASSERT_EQ(registry::writeString("Games", name, "1"), Result::Ok);
    EXPECT_EQ(registry::valueNames("Games"), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(RegistryTest, HandEditedHiveIsRead) {
    // Covers forward and doubled slashes, a Windows line end and a line without "=", which is
    // skipped without losing what follows. The parent key has no header of its own, yet must
    // exist.
    writeFile(hive, "# comment\n[Software/Old//Games]\r\nPath=/old/place\nbad line\n[x]\n");
    EXPECT_EQ(registry::readString(R"(Software\Old\Games)", "Path"), "/old/place");
    EXPECT_TRUE(registry::keyExists(R"(Software\Old)"));
    EXPECT_TRUE(registry::keyExists("x"));
}

TEST_F(RegistryTest, AnUnreadableHiveIsNeverOverwritten) {
    // A folder in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
    fs::create_directories(hive);
    EXPECT_EQ(registry::createKey("Software"), Result::IoError);
    EXPECT_EQ(registry::writeString("", "v", "1"), Result::IoError);
    EXPECT_TRUE(fs::is_directory(hive));
    EXPECT_FALSE(registry::keyExists("Software"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    ASSERT_EQ(registry::createKey("Shared"), Result::Ok);
    const auto writeMany = [](const std::string& prefix) {
        for (int i = 0; i < 15; ++i)
            registry::writeString("Shared", prefix + std::to_string(i), "v");
    };
    // Forked before the threads start, so the child cannot inherit a lock held by a thread that
    // does not exist in it. The writers then compete both between processes and within one.
    const pid_t child = fork();
    if (child == 0) {
        writeMany("child");
        // Ends the child here, without exit handlers, so that it neither goes on with the parent's
        // checks nor removes the shared temporary folder.
        _exit(0);
    }
    std::thread first(writeMany, "first");
    std::thread second(writeMany, "second");
    first.join();
    second.join();
    int status = 0;
    waitpid(child, &status, 0);
    // Three writers with 15 distinct names each make 45. A writer saving an outdated copy of the
    // hive would lower the count.
    EXPECT_EQ(registry::valueNames("Shared").size(), 45u);
    // Every change went through a temporary file that was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "orben"), fs::directory_iterator()), 1);
}

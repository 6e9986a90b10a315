// The data built into the launcher, and the names from the catalogue that become paths.

#include "launcher/core/EmbeddedResources.h"
#include "launcher/core/FolderNames.h"
#include "platform/Gbk.h"
#include "tests/launcher/core/LauncherCoreTestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(EmbeddedResources, RelauncherIsTheBuiltProgram) {
    LauncherFolder folder;
    writeFile(folder / "Relauncher.exe", "an older, longer file that must be replaced whole");
    const std::string built = readFile(RELAUNCHER_PROGRAM);

    EXPECT_EQ(WriteResourceToFile(kResourceRelauncher, "Relauncher.exe"), built.size());
    EXPECT_EQ(readFile(folder / "Relauncher.exe"), built);
    EXPECT_NE(fs::status(folder / "Relauncher.exe").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // A null buffer asks for the size alone, so a caller can allocate first and read afterwards,
    // as the agreement test below does.
    EXPECT_EQ(ReadResource(nullptr, kResourceRelauncher), static_cast<long>(built.size()));

    // An empty file name and an unknown resource number both count as 0 bytes written, and the
    // unknown number must not leave an empty file behind. Reading reports an unknown resource as
    // -1, which cannot be mistaken for a size.
    EXPECT_EQ(WriteResourceToFile(kResourceRelauncher, ""), 0u);
    EXPECT_EQ(WriteResourceToFile(999, "x"), 0u);
    EXPECT_FALSE(fs::exists(folder / "x"));
    EXPECT_EQ(ReadResource(nullptr, 999), -1);
}

TEST(EmbeddedResources, AgreementTextsAreShortGbkChinese) {
    for (const auto& [resource, heading] : {std::pair{kResourceTermsOfUse, "用户使用协议"},
                                            {kResourceRulesOfConduct, "玩家行为守则"}}) {
        const long size = ReadResource(nullptr, resource);
        ASSERT_GT(size, 0);
        EXPECT_LT(size, 10240);
        std::string text(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(ReadResource(text.data(), resource), size);
        const std::string utf8 = gbkToUtf8(text);
        EXPECT_NE(utf8.find(heading), std::string::npos) << resource;
        EXPECT_EQ(utf8.find('?'), std::string::npos) << "every byte is valid GBK";
        // Converting back must give the same bytes, which also catches a character that was
        // changed or dropped without leaving a question mark.
        EXPECT_EQ(utf8ToGbk(utf8), text);
    }
}

TEST(FolderNames, OnlyNamesInsideTheFolder) {
    // Both slashes separate parts on every platform. "bin\..\..\x" is refused because it enters
    // one folder and climbs two. "a//b" and "./x" would stay inside, yet empty and dot parts are
    // refused too. A plain name is an inside name with no separator.
    const struct {
        const char* name;
        bool inside;
        bool plain;
    } cases[] = {
        {"Patcher.exe", true, true},
        {"bin\\Patcher.exe", true, false},
        {"bin/x", true, false},
        {"", false, false},
        {"..", false, false},
        {"../Patcher", false, false},
        {"bin\\..\\..\\x", false, false},
        {"/bin/sh", false, false},
        {"\\x", false, false},
        {"a//b", false, false},
        {"./x", false, false},
        {"1", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNameInsideFolder(c.name), c.inside) << c.name;
        EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.name;
    }
}

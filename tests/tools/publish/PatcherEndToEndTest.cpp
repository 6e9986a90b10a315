// A tree made by publish, served by nginx, brings a game folder up to date with the real
// Patcher program.

#include "tests/support/ChildProgram.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(PublishedPatchTree, BringsAGameFolderUpToDateWithThePatcher) {
#ifndef PATCHER_PROGRAM
    GTEST_SKIP() << "the Patcher program is not part of this build";
#else
    TempDir dir;
    const fs::path release = dir / "release";
    const std::string program = randomBytes(20000, 11);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"bin/Anime_Lux_01.bin", "animation"}, {"bin/AnimeInfo_Lux_01.bin", "animation info"},
        {"bin/Client.bin", program},           {"data/maps/deep/Level1.map", "three folders down"},
        {"readme.txt", "read me\r\n"},
    };
    for (const auto& [name, content] : files)
        writeFile(release / name, content);

    const ChildResult published =
        runChild({PUBLISH_PROGRAM, "patch", release.string(), (dir / "server").string()});
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    NginxServer server(dir / "server");

    // The patcher only works on a folder that already holds the product's data files.
    const fs::path game = dir / "game";
    writeFile(game / "bin/Anime_Lux_01.bin", "animation");
    writeFile(game / "bin/AnimeInfo_Lux_01.bin", "an older edition");
    const ChildResult patched =
        runChild({PATCHER_PROGRAM, server.host(), std::to_string(server.port())},
                 headlessProgramOptions(game, dir / "tmp"));
    ASSERT_EQ(patched.exitCode, 100) << patched.standardError;
    for (const auto& [name, content] : files)
        EXPECT_EQ(readFile(game / name), content) << name;
#endif
}

// The record of accepted editions: today's files read and upgraded, one floor per role and
// scope, a link planted under its name neither followed nor written through, and the floors
// a retired signing key left forgotten.

#include "common/AcceptedEditions.h"

#include "common/KeyCertificate.h"
#include "common/UpdateSignature.h"
#include "tests/common/CommonTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Builds by hand the statement that record() takes, with no signature involved, so a test can pick
// the edition and key edition freely.
VerifiedStatement verified(const char* role, const char* scope, std::uint64_t edition,
                           std::uint64_t keyEdition) {
    VerifiedStatement accepted;
    accepted.statement.role = role;
    accepted.statement.scope = scope;
    accepted.statement.edition = edition;
    accepted.keyEdition = keyEdition;
    return accepted;
}

} // namespace

// A file with the version 1 header is still read, and the next record() rewrites it under the
// version 2 header. The catalogue line, which that call does not touch, must survive the rewrite.
TEST(AcceptedEditions, ReadsTheRecordTodaysProgramsWroteAndKeepsItsFloors) {
    TempDir folder;
    writeFile(folder / kAcceptedEditionsFileName,
              "orben-editions 1\ncatalogue launcher 4\nlauncher launcher 7\n");
    AcceptedEditions editions(folder.str());
    EXPECT_EQ(editions.lowestFor(kRoleLauncher, kScopeLauncherChannel), 7u);
    EXPECT_EQ(editions.lowestFor(kRoleCatalogue, kScopeLauncherChannel), 4u);
    // 8 is above the stored floor of 7, so it is accepted and becomes the new floor.
    ASSERT_TRUE(editions.record(kRoleLauncher, kScopeLauncherChannel, 8));
    EXPECT_EQ(readFile(folder / kAcceptedEditionsFileName),
              "orben-editions 2\ncatalogue launcher 4\nlauncher launcher 8\n");
}

// Floors belong to a role and scope together: edition 3 for game:4 is accepted although game:3
// already stands at 10.
TEST(AcceptedEditions, OneFolderKeepsTheFloorOfEveryGame) {
    TempDir folder;
    AcceptedEditions editions(folder.str());
    ASSERT_TRUE(editions.record(kRoleUpdateList, "game:3", 10));
    // A signed list for game 4 run in game 3's folder.
    ASSERT_TRUE(editions.record(kRoleUpdateList, "game:4", 3));
    // A second object has to load the file, so these checks cover what was saved and not what the
    // first object remembers.
    const AcceptedEditions read(folder.str());
    EXPECT_EQ(read.lowestFor(kRoleUpdateList, "game:3"), 10u);
    EXPECT_EQ(read.lowestFor(kRoleUpdateList, "game:4"), 3u);
    EXPECT_EQ(read.find(kRoleUpdateList)->scope, "game:4"); // the one accepted last
    // An edition equal to the floor is accepted again. It leaves the number at 10 but makes game:3
    // the latest scope, which find() then returns.
    ASSERT_TRUE(AcceptedEditions(folder.str()).record(kRoleUpdateList, "game:3", 10));
    EXPECT_EQ(AcceptedEditions(folder.str()).find(kRoleUpdateList)->scope, "game:3");
}

TEST(AcceptedEditions, ALinkUnderItsNameIsNeitherReadNorWrittenThrough) {
    TempDir folder;
    // This is a well-formed record, so a floor of 0 below shows that the link was not followed,
    // and not merely that its text could not be parsed.
    const std::string elsewhere = "orben-editions 1\nupdate-list game:3 99\n";
    writeFile(folder / "player-file", elsewhere);
    fs::create_symlink(folder / "player-file", folder / kAcceptedEditionsFileName);
    AcceptedEditions editions(folder.str());
    EXPECT_EQ(editions.lowestFor(kRoleUpdateList, "game:3"), 0u);
    // Recording puts a regular file where the link was. The linked file must keep its text, and a
    // new object must read back the 5.
    ASSERT_TRUE(editions.record(kRoleUpdateList, "game:3", 5));
    EXPECT_EQ(readFile(folder / "player-file"), elsewhere);
    EXPECT_FALSE(fs::is_symlink(folder / kAcceptedEditionsFileName));
    EXPECT_EQ(AcceptedEditions(folder.str()).lowestFor(kRoleUpdateList, "game:3"), 5u);
}

// Going from key edition 0 to 1 keeps the floors, while going from 1 to 2 drops them all,
// including those of roles the new statement does not mention.
TEST(AcceptedEditions, AHigherKeyEditionForgetsTheFloorsOfTheRetiredKey) {
    TempDir folder;
    AcceptedEditions editions(folder.str());
    // Signed by the root before any certificate: kept when the first one is followed.
    ASSERT_TRUE(editions.record(verified(kRoleCatalogue, kScopeLauncherChannel, 40, 0)));
    // A floor this high would block the launcher's later editions if it outlived its key.
    ASSERT_TRUE(editions.record(verified(kRoleLauncher, kScopeLauncherChannel, 1000000, 1)));
    EXPECT_EQ(editions.keyEdition(), 1u);
    EXPECT_EQ(editions.lowestFor(kRoleCatalogue, kScopeLauncherChannel), 40u);
    // Edition 5 is far below 1000000 and passes only because key edition 2 clears the old floors
    // first.
    ASSERT_TRUE(editions.record(verified(kRoleLauncher, kScopeLauncherChannel, 5, 2)));
    const AcceptedEditions read(folder.str());
    EXPECT_EQ(read.keyEdition(), 2u);
    EXPECT_EQ(read.lowestFor(kRoleLauncher, kScopeLauncherChannel), 5u);
    // The catalogue's 40 is gone too, though only a launcher statement came with the new key.
    EXPECT_EQ(read.lowestFor(kRoleCatalogue, kScopeLauncherChannel), 0u);
    // The same key edition again changes nothing but the statement's floor.
    ASSERT_TRUE(AcceptedEditions(folder.str())
                    .record(verified(kRoleCatalogue, kScopeLauncherChannel, 2, 2)));
    // The signing-key line holds the key edition; the first test, which records none, expects no
    // such line. The launcher's 5 stays because the key edition did not rise again.
    EXPECT_EQ(readFile(folder / kAcceptedEditionsFileName),
              "orben-editions 2\nsigning-key root 2\nlauncher launcher 5\ncatalogue launcher 2\n");
}

TEST(AcceptedEditions, ADamagedRecordRecordsNothing) {
    // In order: an unknown header version, a missing edition, leading zeros, a doubled space and
    // no header at all. Each must give floor 0, even where a number could be made out.
    for (const char* text : {"orben-editions 3\n", "orben-editions 2\nlauncher launcher\n",
                             "orben-editions 2\nlauncher launcher 007\n",
                             "orben-editions 2\nlauncher  launcher 7\n", "garbage"}) {
        TempDir folder;
        writeFile(folder / kAcceptedEditionsFileName, text);
        EXPECT_EQ(AcceptedEditions(folder.str()).lowestFor(kRoleLauncher, "launcher"), 0u) << text;
    }
}

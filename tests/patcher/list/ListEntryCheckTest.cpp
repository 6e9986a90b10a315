/*
 * Builds list entries by hand and passes each to checkListEntry, which sorts it into None, Unsafe
 * or Invalid without a server or a game folder. Unsafe stands for names and paths that could reach
 * outside their folder or touch the Patcher's own record, Invalid for missing or malformed values.
 * The later tests change one entry step by step, so each assertion depends on the assignments
 * before it.
 */
#include "patcher/list/ListEntryCheck.h"

#include <gtest/gtest.h>

namespace {

// Mixes upper and lower case on purpose: the rows that expect None also show that both are
// accepted.
constexpr const char* digest = "0123456789ABCDEF0123456789abcdef";

TEST(ListEntryCheck, RefusesNamesThatLeaveTheirFolder) {
    using Kind = ListEntryProblem::Kind;
    // Dots count only as a whole component, so "a..b.bin" passes while ".." does not. The reserved
    // name is matched without regard to case and through wildcards, but only at the top: "./" is
    // still the top, "data" is not.
    const struct {
        const char* action;
        const char* name;
        const char* oldName;
        const char* path;
        Kind expected;
    } cases[] = {
        {"create", "a.bin", "", "", Kind::None},
        {"create", "a.bin", "", "bin/sub/deeper", Kind::None},
        {"create", "a..b.bin", "", "./bin", Kind::None},
        {"replaceto", "a.bin", "Data_*.bin", "bin", Kind::None},
        {"append", "new.bin", "old.bin", "", Kind::None},
        {"create", "..", "", "", Kind::Unsafe},
        {"create", ".", "", "", Kind::Unsafe},
        {"create", "../a.bin", "", "", Kind::Unsafe},
        {"create", "sub/a.bin", "", "", Kind::Unsafe},
        {"create", "sub\\a.bin", "", "", Kind::Unsafe},
        {"create", "C:a.bin", "", "", Kind::Unsafe},
        {"create", "a.bin", "", "..", Kind::Unsafe},
        {"create", "a.bin", "", "bin/../..", Kind::Unsafe},
        {"create", "a.bin", "", "bin\\..\\..\\x", Kind::Unsafe},
        {"create", "a.bin", "", "/etc", Kind::Unsafe},
        {"create", "a.bin", "", "\\Windows", Kind::Unsafe},
        {"create", "a.bin", "", "C:/Windows", Kind::Unsafe},
        {"create", "a.bin", "", "C:", Kind::Unsafe},
        {"replaceto", "a.bin", "../*", "", Kind::Unsafe},
        {"append", "a.bin", "..", "", Kind::Unsafe},
        // The Patcher's own record of accepted editions is not the list's to touch.
        {"create", "orben-editions", "", "", Kind::Unsafe},
        {"create", "ORBEN-Editions", "", "./", Kind::Unsafe},
        {"replaceto", "a.bin", "orben-*", "", Kind::Unsafe},
        {"append", "orben-editions", "a.bin", "", Kind::Unsafe},
        {"create", "orben-editions", "", "data", Kind::None},
        {"create", "", "", "", Kind::Invalid},
        {"append", "a.bin", "", "", Kind::Invalid},
        {"replaceto", "a.bin", "", "", Kind::Invalid},
    };
    for (const auto& c : cases) {
        ListEntry entry{c.action, c.name, c.oldName, c.path, digest, 1};
        EXPECT_EQ(checkListEntry(entry).kind, c.expected)
            << c.action << " name:" << c.name << " old_name:" << c.oldName << " path:" << c.path;
    }
}

// A GBK list's own bytes go into the request: they are held to the same rule as the names
// on disk, whatever the conversion made of them.
TEST(ListEntryCheck, RefusesRequestBytesThatLeaveTheirFolder) {
    ListEntry entry{"create", "a.bin", "", "bin", digest, 1, "a.bin", "bin"};
    EXPECT_EQ(checkListEntry(entry).kind, ListEntryProblem::Kind::None);
    // The slash ends the hex escape and cannot be the second byte of a GBK character, so it
    // remains a separator after \x81.
    entry.serverName = "\x81/../a.bin";
    EXPECT_EQ(checkListEntry(entry).kind, ListEntryProblem::Kind::Unsafe);
    entry.serverName = "a.bin";
    // Followed step by step this path ends where it began, not above it, and is still refused: a
    // ".." is not weighed against the folders before it.
    entry.serverPath = "bin/\x81/../..";
    EXPECT_EQ(checkListEntry(entry).kind, ListEntryProblem::Kind::Unsafe);
}

TEST(ListEntryCheck, WantsADigestAndValuesOfAtMost255Bytes) {
    using Kind = ListEntryProblem::Kind;
    ListEntry entry{"create", "a.bin", "", "", "", 1};
    EXPECT_EQ(checkListEntry(entry).kind, Kind::Invalid);
    // The right length, 32, with a last character that is no hex digit.
    entry.md5 = "0123456789abcdef0123456789abcdeg";
    EXPECT_EQ(checkListEntry(entry).kind, Kind::Invalid);
    entry.md5 = digest;
    EXPECT_EQ(checkListEntry(entry).kind, Kind::None);
    entry.name = std::string(256, 'n');
    EXPECT_EQ(checkListEntry(entry).kind, Kind::Invalid);
    // 255 is the longest value accepted; it also makes the entry valid again, so the path is the
    // only fault in the next check.
    entry.name = std::string(255, 'n');
    EXPECT_EQ(checkListEntry(entry).kind, Kind::None);
    entry.path = std::string(256, 'p');
    const ListEntryProblem problem = checkListEntry(entry);
    EXPECT_EQ(problem.kind, Kind::Invalid);
    EXPECT_EQ(problem.detail.substr(0, 5), "path:");
}

} // namespace

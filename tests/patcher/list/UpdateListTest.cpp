#include "patcher/list/ListEntry.h"
#include "patcher/list/UpdateListReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

TEST(UpdateList, TrimsOneCharacterKindAfterTheOther) {
    const struct {
        const char* line;
        const char* trimmed;
    } cases[] = {
        {"  create  ", "create"},          {"create\r\n", "create"},
        {"\t create", " create"}, // tabs go last, so the space behind one stays
        {" \tcreate\t ", "create"},        {"\r\n", ""},
        {"  create \r\n", "create"},       // the line's own end goes first
        {" \t create \t\r\n", " create "}, // spaces are gone before the tabs are
        {"name:a b\r\n", "name:a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimListLine(c.line), c.trimmed) << c.line;
}

TEST(UpdateList, ReadsTheFieldsOfABlock) {
    const struct {
        std::vector<std::string> lines;
        ListEntry expected;
    } cases[] = {
        {{"name:Example.bin", "path:bin/sub", "size:1234", "md5:0123456789abcdef0123456789abcdef"},
         {"", "Example.bin", "", "bin/sub", "0123456789abcdef0123456789abcdef", 1234}},
        // Space after the colon, fields in any order, two fields on one line.
        {{"size: 77", "old_name:Old.bin name:New.bin"}, {"", "New.bin", "Old.bin", "", "", 77}},
        // " name:" must not match inside old_name, and the first occurrence counts.
        {{"old_name:Old.bin", "name:First", "name:Second"}, {"", "First", "Old.bin", "", "", 0}},
        // "size:" is searched without the leading space and matches anywhere.
        {{"name:x.bin", "filesize:5", "size:9"}, {"", "x.bin", "", "", "", 5}},
        // A key with nothing after it on its line stays empty: the next line is not its value.
        {{"name:", "path:data"}, {"", "", "", "data", "", 0}},
        {{"name:a.bin", "md5:"}, {"", "a.bin", "", "", "", 0}},
        {{"size:", "md5:0123"}, {"", "", "", "", "0123", 0}},
        {{"size:abc"}, {"", "", "", "", "", 0}},
        {{"size:99999999999"}, {"", "", "", "", "", 2147483647}},
    };
    for (const auto& c : cases) {
        const ListEntry entry = parseListBlock(c.lines);
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(entry.name, c.expected.name);
        EXPECT_EQ(entry.old_name, c.expected.old_name);
        EXPECT_EQ(entry.path, c.expected.path);
        EXPECT_EQ(entry.md5, c.expected.md5);
        EXPECT_EQ(entry.size, c.expected.size);
    }
}

struct Walk {
    int total = 0;
    std::vector<std::string> steps; // "entry:<action>:<name>@<consumed>" or "ignored@<consumed>"
};

Walk walkList(const std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        fmemopen(const_cast<char*>(text.data()), text.size(), "r"), &std::fclose);
    if (text.empty())
        file.reset(std::tmpfile());
    UpdateListReader reader(file.get());
    Walk walk;
    walk.total = reader.countLines();
    ListEntry entry;
    for (;;) {
        const UpdateListReader::Step step = reader.next(entry);
        if (step == UpdateListReader::Step::End)
            break;
        std::string at = "@"; // appended: GCC 12 at -O3 warns wrongly about "@" + ...
        at += std::to_string(reader.consumed());
        walk.steps.push_back(step == UpdateListReader::Step::Entry
                                 ? "entry:" + entry.action + ":" + entry.name + at
                                 : "ignored" + at);
    }
    return walk;
}

TEST(UpdateList, WalksEntriesAndCountsLines) {
    const Walk walk = walkList("; comment\r\n"
                               "  create \r\n"
                               "lines before the brace are ignored\r\n"
                               "{\r\n"
                               "name:a.bin\r\n"
                               "{\r\n"
                               "}\r\n"
                               "Create\r\n"
                               "append\n"
                               "{\n"
                               "name:b.bin old_name:a.bin\n"
                               "}");
    EXPECT_EQ(walk.total, 12); // the last line has no line end and still counts
    const std::vector<std::string> expected{"ignored@1", "entry:create:a.bin@7", "ignored@8",
                                            "entry:append:b.bin@12"};
    EXPECT_EQ(walk.steps, expected);
}

TEST(UpdateList, BlocksCutOffByTheEndOfTheFile) {
    // After "{" the partial block is still applied; before it the entry is dropped.
    EXPECT_EQ(walkList("replaceto\n{\nname:c.bin\n").steps,
              std::vector<std::string>{"entry:replaceto:c.bin@3"});
    EXPECT_TRUE(walkList("create\nname:c.bin\n").steps.empty());
    EXPECT_TRUE(walkList("create\n{\n").steps.empty());
    const Walk empty = walkList("");
    EXPECT_EQ(empty.total, 0);
    EXPECT_TRUE(empty.steps.empty());
}

TEST(UpdateList, AZeroByteInALineNeitherHidesItsEndNorItsLength) {
    const std::string zero("\0", 1);
    const Walk walk = walkList("create" + zero + "x\n{\nname:a" + zero + "b\n}\nstray\n");
    EXPECT_EQ(walk.total, 5);
    ASSERT_FALSE(walk.steps.empty());
    EXPECT_LE(std::stoi(walk.steps.back().substr(walk.steps.back().rfind('@') + 1)), walk.total);
    // A line past the bound stays too long when zero bytes are spread through it.
    std::string longLine;
    while (longLine.size() <= kMaxUpdateListLineBytes)
        longLine += zero + "0123456789";
    EXPECT_EQ(walkList("create\n" + longLine + "\n").total, -1);
}

} // namespace

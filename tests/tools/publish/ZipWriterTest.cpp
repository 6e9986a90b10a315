// The publisher's ZIP archives opened by independent readers: the unzip tool, Python's
// zipfile module and the programs' own ZipReader.

#include "tools/publish/ZipWriter.h"
#include "common/ZipReader.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tools/publish/PackedFile.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

// Returns the content of the first entry only. A read shorter than the buffer marks the end, so
// "hello" takes one read of 5 bytes, while content of exactly 1024 bytes takes a second read that
// returns 0. An empty entry ends after one read with an empty string.
std::string readWithZipReader(const fs::path& archive) {
    ZipReader reader(archive.string());
    reader.GoToFirstEntry();
    reader.OpenCurrentEntry();
    std::string content;
    char buffer[1024];
    std::size_t got;
    do {
        got = reader.ReadCurrentEntry(buffer, sizeof buffer);
        content.append(buffer, got);
    } while (got == sizeof buffer);
    reader.Close();
    return content;
}

// Python prints each entry as "name method size" and writes its content next to the archive.
std::string describeWithPython(const fs::path& archive, const fs::path& extractTo) {
    // With -c, sys.argv[1] is the first argument after the script: the archive, followed by the
    // target directory, which must exist because open() does not create it. z.read() checks the
    // entry's CRC-32 and raises an exception on a mismatch, which shows up below as a non-zero
    // exit code.
    const std::string script = "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "for i in z.infolist():\n"
                               "    print(i.filename, i.compress_type, i.file_size)\n"
                               "    open(sys.argv[2] + '/' + i.filename, 'wb').write(z.read(i))\n";
    const ChildResult result =
        runChild({"/usr/bin/env", "python3", "-c", script, archive.string(), extractTo.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return result.standardOutput;
}

} // namespace

TEST(ZipWriter, PackedFilesOpenInEveryReader) {
    std::string repetitive;
    // Each line has 30 bytes, so the loop stops after 6667 lines with 200010 bytes.
    while (repetitive.size() < 200000)
        repetitive += "the same line again and again\n";
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"empty.dat", ""},
        {"hello.txt", "hello"},
        {"noise.bin", randomBytes(100000, 7)}, // does not compress: several deflate blocks
        {"text.txt", repetitive},
    };
    for (const auto& [name, content] : contents) {
        SCOPED_TRACE(name);
        TempDir dir;
        writeFile(dir / name, content);
        fs::create_directory(dir / "out");
        // The suffix says bz2, but the content is a ZIP archive, and the readers below must open
        // it under this name.
        const fs::path archive = dir / (name + ".bz2");
        const std::uint64_t size = writePackedFile(dir / name, name, archive);
        EXPECT_EQ(size, fs::file_size(archive));

        EXPECT_EQ(runChild({"/usr/bin/unzip", "-tq", archive.string()}).exitCode, 0);
        // Method 8 is deflate, expected even for the empty file, whose line is "empty.dat 8 0".
        EXPECT_EQ(describeWithPython(archive, dir / "out"),
                  name + " 8 " + std::to_string(content.size()) + "\n");
        EXPECT_EQ(readFile(dir / "out" / name), content);
        EXPECT_EQ(readWithZipReader(archive), content);
        // Compares two truth values: only the repetitive text may end up smaller than its source.
        // For the empty, the 5-byte and the random content, the ZIP headers outweigh whatever
        // deflate saves.
        EXPECT_EQ(fs::file_size(archive) < content.size(), content == repetitive);
    }
}

TEST(ZipWriter, SeveralEntriesAndTheirDates) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const fs::path archive = dir / "two.zip";
    std::FILE* file = std::fopen(archive.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    {
        // The inner block destroys the writer before the stream it writes to is closed.
        ZipWriter writer(file);
        std::FILE* first = std::tmpfile();
        std::fputs("first", first);
        // The stream stands behind the text just written; without the rewind, reading would start
        // at its end.
        std::rewind(first);
        std::FILE* second = std::tmpfile();
        std::fputs("second", second);
        std::rewind(second);
        std::tm when{};
        // tm_year counts from 1900 and tm_mon from 0, so this is 9 March 2024, 13:45:58 local
        // time. The second is even because ZIP stores times in steps of two seconds; an odd one
        // could not come back unchanged.
        when.tm_year = 2024 - 1900;
        when.tm_mon = 2;
        when.tm_mday = 9;
        when.tm_hour = 13;
        when.tm_min = 45;
        when.tm_sec = 58;
        // A negative value lets mktime find out whether daylight saving time applies, so the hour
        // stays 13 in any time zone.
        when.tm_isdst = -1;
        writer.addEntry("a.txt", first, std::mktime(&when));
        writer.addEntry("b.txt", second, 0); // 1970 cannot be written: 1980-01-01
        writer.finish();
        std::fclose(first);
        std::fclose(second);
    }
    // The readers open the archive by its path, so the buffered bytes must reach the file first.
    std::fclose(file);

    EXPECT_EQ(describeWithPython(archive, dir / "out"), "a.txt 8 5\nb.txt 8 6\n");
    EXPECT_EQ(readFile(dir / "out" / "b.txt"), "second");
    EXPECT_EQ(readWithZipReader(archive), "first") << "the reader takes the first entry";

    const ChildResult dates =
        runChild({"/usr/bin/env", "python3", "-c",
                  "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                  "print(i.date_time)",
                  archive.string()});
    EXPECT_EQ(dates.standardOutput, "(2024, 3, 9, 13, 45, 58)\n(1980, 1, 1, 0, 0, 0)\n");
}

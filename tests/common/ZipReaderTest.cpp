/*
 * Tests ZipReader against real archives: the zip tool or Python's zipfile packs files in a
 * temporary folder, the reader unpacks them, and the result is compared with the bytes that went
 * in. Damaged archives are made by patching header fields or data at known offsets in a good
 * archive, which is then written back under a new name. Most checks go through unpackFirstEntry,
 * which covers the whole calling order, or through unpackCause, which turns a CZipException into a
 * number to compare. The remaining tests drive the reader or ZipMemoryList directly, to check
 * calls out of order, odd read sizes and the release of memory.
 */
#include "common/ZipReader.h"

#include "common/ZipDateException.h"
#include "common/ZipMemoryList.h"

#include "tests/common/CommonTestHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// The calling order of the patcher and the self-updater: read 1024 bytes at a time until a
// read delivers less, then Close (which checks the CRC-32).
std::string unpackFirstEntry(const std::string& archive) {
    ZipReader reader(archive);
    reader.GoToFirstEntry();
    reader.OpenCurrentEntry();
    std::string content;
    char buffer[1024];
    for (;;) {
        const std::size_t got = reader.ReadCurrentEntry(buffer, sizeof buffer);
        content.append(buffer, got);
        // A short read is the only way out besides an exception. 200000 bytes take 195 full reads
        // and one of 320; a size that is a multiple of 1024 needs one more read, which delivers 0.
        if (got < sizeof buffer)
            break;
    }
    // Close has to be called here rather than left to the destructor, because the tests expect a
    // wrong CRC-32 to arrive as an exception.
    reader.Close();
    return content;
}

// The cause of the CZipException that unpacking throws; 0 when it succeeds.
int unpackCause(const std::string& archive) {
    // Only CZipException is turned into a number. Any other exception passes through and fails the
    // calling test, so a wrong exception type cannot pass for a cause.
    try {
        unpackFirstEntry(archive);
    } catch (const CZipException& e) {
        EXPECT_FALSE(e.archivePath().empty()) << "cause " << e.cause();
        return e.cause();
    }
    return 0;
}

// Zip headers are little-endian: 12 is written as the bytes 0c 00. The bytes are overwritten in
// place, so nothing behind them moves, and at + 1 must lie inside the string.
void patchU16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// Low byte first, as in patchU16: 0x12345678 becomes 78 56 34 12.
void patchU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Gives the first match from the start of the bytes. It throws when there is none, because callers
// add field offsets to the result and npos would wrap round to a small, wrong position.
std::size_t findSignature(const std::string& bytes, const char* signature) {
    const std::size_t at = bytes.find(std::string(signature, 4));
    if (at == std::string::npos)
        throw std::runtime_error("signature not found");
    return at;
}

// The system's Python starts much faster than a version manager's shim in front of it.
std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Signatures of the local header, which stands in front of each entry's data, and of the entry's
// record in the central directory. The end record has its own, PK 05 06, spelled out where it is
// needed.
const char kLocal[] = "PK\x03\x04";
const char kCentral[] = "PK\x01\x02";

// GoogleTest builds a new fixture object for each test, so m_dir is not shared between tests and
// they can reuse names such as a.txt and out.zip.
class ZipReaderTest : public ::testing::Test {
protected:
    // Writes the named files into the work folder and packs them with the zip tool.
    std::string zipTool(const std::string& options, const std::vector<std::string>& names,
                        const std::string& archive = "out.zip") {
        // Running inside the folder keeps directories out of the entry names. -X leaves out extra
        // fields, which the tests that compute data offsets rely on. The names go to the shell
        // unquoted, so they must not contain spaces or special characters. An existing archive is
        // updated by zip, not replaced: packing twice under one name would keep the earlier
        // entries.
        std::string command =
            "cd " + shellQuote(m_dir.str()) + " && zip -q -X " + options + " " + archive;
        for (const std::string& name : names)
            command += " " + name;
        runCommand(command);
        return (m_dir / archive).string();
    }

    // Packs with Python's zipfile; `body` is Python code that has `z` open for writing.
    std::string pythonZip(const std::string& body, const std::string& archive = "py.zip",
                          const std::string& mode = "zipfile.ZIP_DEFLATED") {
        // The body is pasted in at the top level, so its lines start without indentation, and
        // `mode` is pasted as a Python expression. z.close() writes the central directory; without
        // it the file would not be a complete archive.
        const std::string script = "import zipfile,sys\n"
                                   "z=zipfile.ZipFile(sys.argv[1],'w'," +
                                   mode + ")\n" + body + "\nz.close()\n";
        writeFile(m_dir / "make.py", script);
        runCommand("cd " + shellQuote(m_dir.str()) + " && " + python() + " make.py " + archive);
        return (m_dir / archive).string();
    }

    void put(const std::string& name, const std::string& bytes) { writeFile(m_dir / name, bytes); }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir;
};

TEST_F(ZipReaderTest, ArchivesOfTheZipToolUnpack) {
    const std::string text = wordyText(200000, 1);
    const std::string random = randomBytes(70000, 2);
    put("text.txt", text);
    put("random.bin", random);
    put("empty.txt", "");
    put("second.txt", "not this one");

    // `method` is the number the zip format uses: 0 for stored, 8 for deflated. The empty file is
    // expected as stored although no option asks for it, since it has nothing to compress.
    struct Case {
        const char* name;
        std::string options;
        std::vector<std::string> files;
        std::string expected;
        std::uint16_t method;
    } cases[] = {
        {"stored", "-0", {"text.txt"}, text, 0},
        {"deflated text", "-9", {"text.txt"}, text, 8},
        {"deflated random", "", {"random.bin"}, random, 8},
        {"empty entry", "", {"empty.txt"}, "", 0},
        {"several entries yield the first",
         "",
         {"random.bin", "text.txt", "second.txt"},
         random,
         8},
        {"several entries, first deflated", "", {"text.txt", "second.txt"}, text, 8},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets an archive name of its own, because zip would otherwise add the files to
        // the previous case's archive and the first entry could be the wrong one.
        const std::string archive =
            zipTool(c.options, c.files, "case" + std::to_string(index++) + ".zip");
        EXPECT_EQ(unpackFirstEntry(archive), c.expected) << c.name;
        // The entry's details are read without GoToFirstEntry, so the constructor alone must
        // already stand on the first entry.
        ZipReader reader(archive);
        EXPECT_EQ(reader.CurrentEntryInfo().method, c.method) << c.name;
        EXPECT_EQ(reader.CurrentEntryInfo().uncompressedSize, c.expected.size()) << c.name;
        EXPECT_EQ(reader.CurrentEntryInfo().crc32,
                  crc32(0, reinterpret_cast<const Bytef*>(c.expected.data()),
                        static_cast<uInt>(c.expected.size())))
            << c.name;
        EXPECT_EQ(reader.BytesBeforeArchive(), 0u) << c.name;
        // DOS times have two-second steps.
        struct stat status {};
        ASSERT_EQ(stat(path(c.files[0]).c_str(), &status), 0);
        // The difference may go either way, depending on whether an odd second was rounded up or
        // down. The DOS time is local time without a zone, so this also covers its conversion to
        // seconds since the epoch.
        EXPECT_LE(std::abs(reader.CurrentEntryInfo().modificationTime - status.st_mtime), 2)
            << c.name;
    }
}

TEST_F(ZipReaderTest, ArchiveCommentOfTheZipToolIsSkipped) {
    const std::string text = wordyText(5000, 4);
    put("a.txt", text);
    put("comment.txt", wordyText(3000, 5));
    const std::string archive = zipTool("", {"a.txt"});
    // zip -z takes the comment from standard input and changes out.zip in place, so `archive`
    // still names the right file. The end record is then no longer the last 22 bytes, and the
    // reader has to search backwards for it.
    runCommand("cd " + shellQuote(m_dir.str()) + " && zip -q -z out.zip < comment.txt");
    EXPECT_EQ(unpackFirstEntry(archive), text);
}

// 65513 + 22 = 65535 bytes is the farthest distance that is found, and 65514 + 22 = 65536 is not.
// The format allows comments of up to 65535 bytes, so the last case is a valid archive that lies
// beyond the reader's search limit.
TEST_F(ZipReaderTest, EndRecordIsFoundAcrossSearchWindows) {
    // The record sits (comment length + 22) bytes before the end. The windows overlap by four
    // bytes: a comment of 1007 bytes puts the signature across the first two windows, 65513
    // puts it at the very edge of the searched range and 65514 just past it.
    const std::pair<int, bool> cases[] = {{0, true},     {1, true},    {1002, true}, {1003, true},
                                          {1004, true},  {1005, true}, {1006, true}, {1007, true},
                                          {1008, true},  {2030, true}, {2031, true}, {65513, true},
                                          {65514, false}};
    // Must equal the 'payload' * 100 that the Python code below writes.
    std::string payload;
    for (int i = 0; i < 100; ++i)
        payload += "payload";
    // One Python run makes every archive: starting Python is the slow part.
    std::string lengths;
    for (const auto& [commentLength, found] : cases)
        lengths += std::to_string(commentLength) + ",";
    // The helper opens its own archive as z, which only has to be valid here; the ones under test
    // are the c<length>.zip files written in the loop. The comment is set before the with block
    // ends, because closing writes the end record. Python accepts the trailing comma in the list
    // of lengths.
    pythonZip("z.writestr('a.txt', 'payload' * 100)\n"
              "for n in [" +
                  lengths +
                  "]:\n"
                  "    with zipfile.ZipFile('c%d.zip' % n, 'w', zipfile.ZIP_DEFLATED) as c:\n"
                  "        c.writestr('a.txt', 'payload' * 100)\n"
                  "        c.comment = b'x' * n",
              "unused.zip");
    for (const auto& [commentLength, found] : cases) {
        const std::string archive = path("c" + std::to_string(commentLength) + ".zip");
        if (found)
            EXPECT_EQ(unpackFirstEntry(archive), payload) << commentLength;
        else
            EXPECT_EQ(unpackCause(archive), CZipException::badZipFile) << commentLength;
    }
}

TEST_F(ZipReaderTest, PythonArchivesIncludingDataDescriptors) {
    const std::string text = wordyText(100000, 6);
    put("text.txt", text);
    // Written to a pipe, zipfile cannot seek back: sizes and CRC follow the data (flag bit 3).
    writeFile(m_dir / "stream.py",
              "import zipfile,sys\n"
              "z=zipfile.ZipFile(sys.stdout.buffer,'w',zipfile.ZIP_DEFLATED)\n"
              "with z.open('text.txt','w') as f: f.write(open(sys.argv[1],'rb').read())\n"
              "z.close()\n");
    // The cat matters: redirected straight to a file, standard output could seek, and zipfile
    // would go back and fill in the local header.
    runCommand("cd " + shellQuote(m_dir.str()) +
               " && python3 stream.py text.txt | cat > stream.zip");
    // The local header of such an entry holds zeros for sizes and CRC-32, so the reader must use
    // the central directory's values and must not take the difference for damage.
    EXPECT_EQ(unpackFirstEntry(path("stream.zip")), text);
    EXPECT_TRUE(ZipReader(path("stream.zip")).CurrentEntryInfo().flags & 8);

    EXPECT_EQ(
        unpackFirstEntry(pythonZip("z.write('text.txt', 't')", "st.zip", "zipfile.ZIP_STORED")),
        text);
    EXPECT_EQ(unpackFirstEntry(
                  pythonZip("z.writestr('one', b'first')\nz.writestr('two', b'x')", "two.zip")),
              "first");
}

TEST_F(ZipReaderTest, StubInFrontOfTheArchive) {
    const std::string text = wordyText(30000, 7);
    put("a.txt", text);
    const std::string stub = randomBytes(3000, 8);
    put("stub.bin", stub);
    // The offsets inside out.zip count from its own first byte. Behind the stub, an entry recorded
    // at offset 0 really starts at file position 3000.
    zipTool("", {"a.txt"});

    // Offsets left as they were: the reader accounts for the stub.
    runCommand("cd " + shellQuote(m_dir.str()) + " && cat stub.bin out.zip > plain-sfx.zip");
    {
        ZipReader reader(path("plain-sfx.zip"));
        EXPECT_EQ(reader.BytesBeforeArchive(), stub.size());
    }
    EXPECT_EQ(unpackFirstEntry(path("plain-sfx.zip")), text);

    // Offsets fixed by zip -A: nothing is in front any more as far as offsets go.
    runCommand("cd " + shellQuote(m_dir.str()) +
               " && cp plain-sfx.zip fixed-sfx.zip && zip -q -A fixed-sfx.zip");
    {
        ZipReader reader(path("fixed-sfx.zip"));
        EXPECT_EQ(reader.BytesBeforeArchive(), 0u);
    }
    EXPECT_EQ(unpackFirstEntry(path("fixed-sfx.zip")), text);
}

TEST_F(ZipReaderTest, DamagedArchivesThrowTheirCause) {
    const std::string text = wordyText(100000, 9);
    put("a.txt", text);
    const std::string good = readFile(zipTool("-9", {"a.txt"}));
    const std::size_t local = findSignature(good, kLocal);
    const std::size_t central = findSignature(good, kCentral);
    // A local header has 30 fixed bytes followed by the name. The archive starts with that header,
    // so the data begins at 0 + 30 + 5 = 35.
    const std::size_t dataStart = local + 30 + 5; // "a.txt", no extra field with -X

    // Each damage works on a fresh copy of `good`, so the offsets found above stay valid. Several
    // causes are listed where the decompressor may notice the damage itself or leave it to the
    // CRC-32. In the end record, +4 is the number of the disk, +8 the count of entries on it (the
    // total at +10 stays 1) and +16 the offset of the central directory.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        std::vector<int> causes;
    } cases[] = {
        {"corrupted deflate data",
         [&](std::string& b) {
             for (std::size_t i = 0; i < 64; ++i)
                 b[dataStart + 2000 + i] = static_cast<char>(~b[dataStart + 2000 + i]);
         },
         {CZipException::dataError, CZipException::badCrc}},
        {"CRC-32 differs in both headers",
         [&](std::string& b) {
             // Both headers change alike, so they still agree and only the comparison with the
             // unpacked data can fail. Central records carry one more two-byte field near the
             // start, so the same value sits two bytes later there: 14 and 16 for the CRC-32, 8
             // and 10 for the method, 22 and 24 for the size.
             patchU32(b, local + 14, 0x12345678);
             patchU32(b, central + 16, 0x12345678);
         },
         {CZipException::badCrc}},
        {"method 12 in both headers",
         [&](std::string& b) {
             patchU16(b, local + 8, 12);
             patchU16(b, central + 10, 12);
         },
         {CZipException::badZipFile}},
        {"local method differs",
         [&](std::string& b) { patchU16(b, local + 8, 0); },
         {CZipException::badZipFile}},
        {"local size differs",
         [&](std::string& b) { patchU32(b, local + 22, 5); },
         {CZipException::badZipFile}},
        {"local signature broken",
         [&](std::string& b) { b[local + 2] = 'X'; },
         {CZipException::badZipFile}},
        {"central signature broken",
         [&](std::string& b) { b[central + 3] = 'X'; },
         {CZipException::badZipFile}},
        {"entry counts differ",
         [&](std::string& b) { patchU16(b, findSignature(b, "PK\x05\x06") + 8, 2); },
         {CZipException::badZipFile}},
        {"second disk",
         [&](std::string& b) { patchU16(b, findSignature(b, "PK\x05\x06") + 4, 1); },
         {CZipException::badZipFile}},
        {"central directory past its record",
         [&](std::string& b) { patchU32(b, findSignature(b, "PK\x05\x06") + 16, 0x00ffffff); },
         {CZipException::badZipFile}},
        {"data cut short",
         [&](std::string& b) {
             // Declared sizes kept, data shortened: the stream ends before its size.
             b.erase(dataStart + 1000, 2000);
             // The erase moved the central directory 2000 bytes forward. Without the new offset
             // the archive would be refused for its directory, and the shortened data would never
             // be read.
             patchU32(b, findSignature(b, "PK\x05\x06") + 16,
                      static_cast<std::uint32_t>(findSignature(b, kCentral)));
         },
         {CZipException::dataError, CZipException::bufError, CZipException::badCrc}},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        const std::string name = "damaged" + std::to_string(index++) + ".zip";
        put(name, bytes);
        const int cause = unpackCause(path(name));
        EXPECT_NE(std::find(c.causes.begin(), c.causes.end(), cause), c.causes.end())
            << c.name << ": cause " << cause;
    }
}

TEST_F(ZipReaderTest, StoredEntryShorterThanItsSizeIsNotComplete) {
    const std::string text = wordyText(5000, 10);
    put("a.txt", text);
    std::string bytes = readFile(zipTool("-0", {"a.txt"}));
    // Grow the declared uncompressed size in both headers: the data runs out first.
    patchU32(bytes, findSignature(bytes, kLocal) + 22, 6000);
    // The compressed size and the CRC-32 keep their values, which still fit the data. The expected
    // badCrc therefore stands for missing bytes, not for changed ones.
    patchU32(bytes, findSignature(bytes, kCentral) + 24, 6000);
    put("short.zip", bytes);
    EXPECT_EQ(unpackCause(path("short.zip")), CZipException::badCrc);
}

// A stored entry has no deflate stream whose own checks could notice damage: only the CRC-32
// finds a changed byte, so skipping it for stored entries would deliver wrong data silently.
TEST_F(ZipReaderTest, StoredEntryWithAChangedByteFailsItsCrc) {
    const std::string text = wordyText(5000, 11);
    put("a.txt", text);
    std::string bytes = readFile(zipTool("-0", {"a.txt"}));
    const std::size_t data = findSignature(bytes, kLocal) + 30 + 5; // "a.txt", no extra field
    // Proves that `data` points at the raw text, so that the change below hits the entry's content
    // and not a header.
    ASSERT_EQ(bytes.substr(data, 100), text.substr(0, 100));
    // Flipping one bit always changes the byte and keeps the length, so sizes and headers stay
    // consistent.
    bytes[data + 2500] = static_cast<char>(bytes[data + 2500] ^ 0x20);
    put("changed.zip", bytes);
    EXPECT_EQ(unpackCause(path("changed.zip")), CZipException::badCrc);
}

TEST_F(ZipReaderTest, FilesThatAreNoArchives) {
    put("plain.txt", wordyText(3000, 11));
    put("tiny.txt", "PK");
    put("empty.txt", "");
    // The 100 zero bytes are more than the 18 that complete an end record, so this looks like a
    // whole record without entries and must still be refused.
    put("signature-at-start.bin", std::string("PK\x05\x06", 4) + std::string(100, '\0'));
    const char* names[] = {"plain.txt", "tiny.txt", "empty.txt", "signature-at-start.bin"};
    for (const char* name : names) {
        // The constructor itself must throw. ADD_FAILURE does not end the test, so the remaining
        // names are still tried.
        try {
            ZipReader reader(path(name));
            ADD_FAILURE() << name << " was taken as an archive";
        } catch (const CZipException& e) {
            EXPECT_EQ(e.cause(), CZipException::badZipFile) << name;
            EXPECT_EQ(e.archivePath(), path(name));
        }
    }
    // A file that cannot be opened is a file error, distinct from a file that opens but holds no
    // archive.
    EXPECT_THROW(ZipReader(path("missing.zip")), CFileException);
}

TEST_F(ZipReaderTest, InvalidEntryDateIsAPlatformException) {
    put("a.txt", "x");
    std::string bytes = readFile(zipTool("", {"a.txt"}));
    // Time and date take two bytes each, at +12 and +14. The local header keeps its valid date, so
    // the exception shows that the central directory's date is the one read.
    patchU32(bytes, findSignature(bytes, kCentral) + 12, 0); // month 0, day 0
    put("nodate.zip", bytes);
    // The users' one handler for platform exceptions must catch it.
    EXPECT_THROW(ZipReader(path("nodate.zip")), CZipDateException);
    EXPECT_THROW(unpackFirstEntry(path("nodate.zip")), CException);
}

TEST_F(ZipReaderTest, ReaderUsedOutOfOrder) {
    const std::string text = wordyText(20000, 12);
    put("a.txt", text);
    const std::string archive = zipTool("", {"a.txt"});
    char buffer[1024];
    // Wraps a single call, unlike unpackCause, so that one reader can be followed through several
    // states.
    auto cause = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const CZipException& e) {
            return e.cause();
        }
        return 0;
    };

    ZipReader reader(archive);
    // The constructor has chosen an entry but not opened it, so reading is refused.
    EXPECT_EQ(cause([&] { reader.ReadCurrentEntry(buffer, sizeof buffer); }),
              CZipException::badFuncParam);
    reader.CloseCurrentEntry(); // nothing open: harmless
    reader.GoToFirstEntry();
    reader.GoToFirstEntry();
    reader.OpenCurrentEntry();
    // A null buffer or a length of 0 delivers nothing and is no error. A result of 0 therefore
    // marks the end of the entry only when the call had room for data.
    EXPECT_EQ(reader.ReadCurrentEntry(nullptr, 10), 0u);
    EXPECT_EQ(reader.ReadCurrentEntry(buffer, 0), 0u);
    EXPECT_EQ(reader.ReadCurrentEntry(buffer, 100), 100u);
    // Opening again starts the entry afresh; leaving it half read and closing is no error.
    reader.OpenCurrentEntry();
    // The string is built after the read has filled the buffer. Bytes 0 to 49 are expected, not
    // the ones following the 100 read before.
    EXPECT_EQ(std::string(buffer, reader.ReadCurrentEntry(buffer, 50)), text.substr(0, 50));
    reader.Close();
    reader.Close();
    // Close is final: unlike CloseCurrentEntry, it leaves a reader that cannot open its entry
    // again.
    EXPECT_EQ(cause([&] { reader.OpenCurrentEntry(); }), CZipException::badFuncParam);
    EXPECT_EQ(cause([&] { reader.ReadCurrentEntry(buffer, sizeof buffer); }),
              CZipException::badFuncParam);
}

TEST_F(ZipReaderTest, DestroyingWithAnOpenEntryReleasesEverything) {
    put("a.txt", wordyText(50000, 13));
    const std::string archive = zipTool("-9", {"a.txt"});
    // The sanitizer build reports a leak or a double free here if the decompressor's blocks
    // are not released exactly once.
    ZipReader reader(archive);
    // The entry has to be deflated, hence -9 above, for a decompressor to exist. One read of 1024
    // bytes leaves it in the middle of the stream, and Close is left out on purpose so that the
    // destructor has to clean up.
    reader.OpenCurrentEntry();
    char buffer[1024];
    reader.ReadCurrentEntry(buffer, sizeof buffer);
}

TEST_F(ZipReaderTest, ReadsInLargeAndOddPieces) {
    const std::string text = wordyText(100000, 14);
    put("a.txt", text);
    const std::string archive = zipTool("-6", {"a.txt"});
    // 777 does not divide the text evenly: 128 full pieces make 99456 bytes and 544 remain. The
    // last size, 1048576, is larger than the whole text.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{777}, std::size_t{65536}, std::size_t{1} << 20}) {
        ZipReader reader(archive);
        reader.OpenCurrentEntry();
        std::string content;
        std::vector<char> buffer(piece);
        std::size_t got;
        // Reads until nothing comes, not until a short read as unpackFirstEntry does, so this loop
        // makes no assumption about how full each piece is.
        while ((got = reader.ReadCurrentEntry(buffer.data(), piece)) > 0)
            content.append(buffer.data(), got);
        reader.Close();
        EXPECT_EQ(content, text) << "pieces of " << piece;
    }
}

TEST(ZipMemoryList, FreesTheBlocksLeftInIt) {
    auto list = std::make_unique<ZipMemoryList>();
    // The arguments follow zlib's allocation callbacks: the list as the opaque pointer, then the
    // number of items and the size of one, so this asks for 4 * 100 bytes.
    void* left = ZipMemoryList::allocate(list.get(), 4, 100);
    void* returned = ZipMemoryList::allocate(list.get(), 1, 10);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(returned, nullptr);
    EXPECT_EQ(list->size(), 2u);
    ZipMemoryList::release(list.get(), returned);
    EXPECT_EQ(list->size(), 1u);
    // The sanitizer build reports a leak if the list does not free `left` itself.
    list.reset();

    // With recording off the list does not know the block and cannot free it later, so the caller
    // must release it. release has to accept a block that is not listed.
    ZipMemoryList notRecording;
    notRecording.setRecording(false);
    void* unlisted = ZipMemoryList::allocate(&notRecording, 1, 10);
    EXPECT_EQ(notRecording.size(), 0u);
    ZipMemoryList::release(&notRecording, unlisted);
}

} // namespace

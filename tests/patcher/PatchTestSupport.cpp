/*
 * Makes what the patch tests feed to the Patcher and reads back what a run leaves behind. Archives
 * and deltas come from the zip and zstd command line tools, so both must be installed; a tool that
 * fails throws. A list entry is built by passing Fields to ListBlock, and the same content must go
 * to addPacked, or size and digest will not match the download. RecordingDisplay keeps a run's
 * reports behind a mutex for later checks.
 */
#include "tests/patcher/PatchTestSupport.h"

#include "platform/Gbk.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

std::string ZipArchive(const std::string& content, bool stored) {
    TempDir scratch;
    writeFile(scratch / "entry.bin", content);
    const std::string archive = (scratch / "archive.zip").string();
    // Changing into the scratch folder first gives the entry the bare name entry.bin, without
    // folders; -X leaves out extra file attributes.
    const std::string command = std::string("cd '") + scratch.str() + "' && zip -q -X " +
                                (stored ? "-0 " : "-9 ") + "archive.zip entry.bin";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the zip tool failed: " + command);
    return readFile(archive);
}

std::string zstdPatch(const std::filesystem::path& workFolder, const std::string& oldContent,
                      const std::string& newContent, bool declaresSize) {
    const std::filesystem::path old = workFolder / "patch-old.bin";
    const std::filesystem::path made = workFolder / "patch-new.bin";
    const std::filesystem::path delta = workFolder / "patch.zst";
    writeFile(old, oldContent);
    writeFile(made, newContent);
    // --long=27 permits matches across a window of 2^27 bytes, 128 MiB, so a large old file can
    // serve as reference; a decoder has to accept that window too.
    const std::string command =
        std::string("zstd -q -f --long=27 ") + (declaresSize ? "" : "--no-content-size ") +
        "--patch-from='" + old.string() + "' '" + made.string() + "' -o '" + delta.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the zstd tool failed: " + command);
    const std::string bytes = readFile(delta);
    // The three names are fixed, so calls sharing a work folder must not overlap; removing the
    // files also keeps them out of later folder checks.
    for (const std::filesystem::path& file : {old, made, delta})
        std::filesystem::remove(file);
    return bytes;
}

std::string ListBlock(const std::string& action, const std::vector<std::string>& fieldLines) {
    std::string block = action + "\r\n{\r\n";
    for (const std::string& line : fieldLines)
        block += line + "\r\n";
    return block + "}\r\n";
}

std::vector<std::string> Fields(const std::string& name, const std::string& path,
                                const std::string& content, const std::string& oldName) {
    std::vector<std::string> lines{"name:" + name};
    if (!oldName.empty())
        lines.push_back("old_name:" + oldName);
    if (!path.empty())
        lines.push_back("path:" + path);
    // Size and digest describe the unpacked content, not the archive that addPacked stores.
    lines.push_back("size:" + std::to_string(content.size()));
    lines.push_back("md5:" + referenceMd5(content));
    return lines;
}

// Despite its .bz2 ending the file holds a ZIP archive. An empty path puts it directly under gm50.
void PatchServerTree::addPacked(const std::string& path, const std::string& name,
                                const std::string& content, bool stored) {
    const std::filesystem::path folder = m_root / "gm50" / path;
    std::filesystem::create_directories(folder);
    writeFile(folder / (name + ".bz2"), ZipArchive(content, stored));
}

void PatchServerTree::publishList(const std::string& listText) {
    std::filesystem::create_directories(m_root / "gm50");
    writeFile(m_root / "gm50" / "Update.TXT", listText);
    // The digest covers the list byte for byte; the line end written after it is no part of it.
    writeFile(m_root / "gm50" / "update_md5.dat", referenceMd5(listText) + "\r\n");
}

bool Fails(ProgressView& view, const std::optional<FlowFailure>& failure) {
    if (failure)
        reportFailure(view, *failure);
    return failure.has_value();
}

std::string ReadPatchLog(const std::filesystem::path& folder) {
    const std::filesystem::path log = folder / "Update_Log.htm";
    return std::filesystem::exists(log) ? gbkToUtf8(readFile(log)) : std::string();
}

// Matches do not overlap: "aa" is found once in "aaa". The needle must not be empty, because the
// search advances by its length.
int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

void MakeProductFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "bin");
    writeFile(folder / "bin" / "Anime_Lux_001.bin", "data");
    writeFile(folder / "bin" / "AnimeInfo_Lux_001.bin", "info");
}

ChildResult RunPatcher(const std::filesystem::path& folder, const std::vector<std::string>& args,
                       const std::filesystem::path& tempFolder, const std::string& autoAnswer) {
    std::vector<std::string> arguments{PATCHER_BINARY};
    arguments.insert(arguments.end(), args.begin(), args.end());
    ChildOptions options;
    options.workingFolder = folder;
    // Temporary files and the cache both lead to tempFolder, which is where
    // PatcherRunTest::privateTemp looks for leftovers.
    options.setVariables = {{"TMPDIR", tempFolder.string() + "/"},
                            {"XDG_CACHE_HOME", tempFolder.string()},
                            {"ORBEN_AUTO_ANSWER", autoAnswer},
                            {"QT_QPA_PLATFORM", "offscreen"}};
    return runChild(arguments, options);
}

void PatcherRunTest::SetUp() {
    for (const char* folder : {"www", "game", "temp"})
        std::filesystem::create_directories(m_root / folder);
    MakeProductFolder(game());
}

void RecordingDisplay::add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

// Returns a copy made under the lock, so eventsStartingWith and saw can loop over it without
// holding the mutex.
std::vector<std::string> RecordingDisplay::events() {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingDisplay::eventsStartingWith(const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& event : events())
        if (event.rfind(prefix, 0) == 0)
            matching.push_back(event);
    return matching;
}

bool RecordingDisplay::saw(const std::string& event) {
    for (const std::string& seen : events())
        if (seen == event)
            return true;
    return false;
}

void NameSwappingDisplay::setLine(Line line, const std::string& text) {
    // The exchange comes last in the condition, so other lines leave m_swapped alone and the swap
    // happens once.
    if (line == Line::Detail && text == m_line && !std::exchange(m_swapped, true)) {
        // Must be asked before the rename, after which a file stands there in any case.
        m_swappedAFile = std::filesystem::exists(m_file);
        const std::filesystem::path planted = m_file.string() + ".planted";
        writeFile(planted, m_bytes);
        std::filesystem::rename(planted, m_file);
    }
    RecordingDisplay::setLine(line, text);
}

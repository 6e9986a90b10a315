#pragma once

#include "patcher/list/ListEntry.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A whole game's update list is a few hundred kilobytes. These bound what a broken or hostile
// server can make the patcher store and hold in memory.
inline constexpr std::uint64_t kMaxUpdateListBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxUpdateListLineBytes = 4096;

struct ListFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ListFile = std::unique_ptr<std::FILE, ListFileCloser>;
// The update list at `path`, open for reading; nothing when it cannot be opened.
ListFile openListFile(const std::string& path);

// Walks an open update list line by line: entries are an action line, any lines up to "{",
// and field lines up to "}". Keeps the count of lines read so far for the overall bar.
class UpdateListReader {
public:
    enum class Step {
        End,     // the list is finished (a block cut off before "{" is dropped)
        Ignored, // a line outside any block that is not an action line
        Entry,   // a block was read (possibly cut off by the end of the file after "{")
    };

    // The file stays owned by the caller and must be open for reading.
    explicit UpdateListReader(std::FILE* file);
    ~UpdateListReader();
    UpdateListReader(const UpdateListReader&) = delete;
    UpdateListReader& operator=(const UpdateListReader&) = delete;

    // Counts all lines (a last line without a line end counts) and goes back to the start;
    // -1 when a line is longer than kMaxUpdateListLineBytes. Memory stays flat whatever the
    // file holds. Notes on the way whether the whole list is valid UTF-8.
    int countLines();
    // The same for a list kept from an earlier run, which is bounded like a downloaded one:
    // -1 also when the file is larger than kMaxUpdateListBytes.
    int countLinesOfBoundedList();
    // After countLines: false for a list from an older server, written in GBK.
    bool isUtf8() const { return m_utf8; }
    // Entries are read as GBK: names on disk become UTF-8, the list's bytes go to the server.
    void readAsGbk(bool gbk) { m_gbk = gbk; }

    Step next(ListEntry& entry);
    int consumed() const { return m_consumed; }

private:
    bool readLine(std::string& line); // trimmed; false at the end of the file

    std::FILE* m_file;
    char* m_buffer = nullptr;
    std::size_t m_capacity = 0;
    int m_consumed = 0;
    bool m_utf8 = true;
    bool m_gbk = false;
};

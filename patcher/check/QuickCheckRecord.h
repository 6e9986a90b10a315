#pragma once

#include "patcher/check/FileFacts.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The Patcher's memory of the game files it has read: one small text file in the game
// folder, so that a start finds an up-to-date game without reading every file again.
//
//   orben-quick-check 1
//   full-check <ns>
//   <md5> <size> <mtime ns> <ctime ns> <inode> <device> <checked ns> <path>
//   ...
//   end <md5 of every byte before this line>
//
// Times are nanoseconds since 1970; `checked` is when the run that read the file began, and
// `full-check` when the last run that read every file began. Paths are relative to the game
// folder, with "/" between their parts, and come last on their line, so they may hold
// blanks. The closing digest tells a damaged or cut-off record from a sound one.
inline constexpr const char* kQuickCheckFileName = "orben-quick-check";
// A record of another format version is not read: the next run reads every file.
inline constexpr int kQuickCheckFormat = 1;

struct RecordedFile {
    std::string digest; // MD5, lower-case hexadecimal
    FileFacts facts;    // as they stood while the digest was taken
    std::int64_t checkedNs = 0;
};

struct QuickCheckRecord {
    std::int64_t fullCheckNs = 0;
    std::map<std::string, RecordedFile> files;
};

std::string formatQuickCheckRecord(const QuickCheckRecord& record);
// Nothing for a text that is not a whole, sound record of this format version.
std::optional<QuickCheckRecord> parseQuickCheckRecord(std::string_view text);

// Whether `path` can stand on a line of the record.
bool isRecordablePath(std::string_view path);

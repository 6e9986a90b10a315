#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One block of the update list: what to do with which file.
struct ListEntry {
    std::string action; // "create", "append" or "replaceto"
    std::string name;
    std::string old_name;
    std::string path;
    std::string md5;
    std::int32_t size = 0;
    // The name and path as the list's own bytes, for the request, when they differ from the
    // UTF-8 names on disk (a list written in GBK); empty otherwise.
    std::string serverName{};
    std::string serverPath{};
};

// Turns an entry read from a GBK list into UTF-8 names for the disk, keeping the list's own
// bytes of name and path for the request.
void convertGbkEntry(ListEntry& entry);

// Drops the line's own end (LF or CR LF), then removes spaces, line feeds, carriage returns
// and tabs from both ends, one kind after the other (so "\t a" keeps its space).
std::string trimListLine(std::string_view line);

// Reads the fields of a block from its trimmed lines. Each key is looked up in the lines
// joined with spaces, the first occurrence counting; a key without a value on its own line
// gives an empty value (never the text of the next line).
ListEntry parseListBlock(const std::vector<std::string>& lines);

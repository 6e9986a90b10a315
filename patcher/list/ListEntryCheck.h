#pragma once

#include "patcher/list/ListEntry.h"

#include <string>
#include <string_view>

// Whether an entry of the update list may be applied. The list comes from a server, so its
// names must not reach outside the game folder (nor the temporary folder, where the packed
// files are named after `name`).
struct ListEntryProblem {
    enum class Kind {
        None,
        Unsafe,  // a name or path that would leave its folder: "..", absolute, "C:" forms
        Invalid, // a value missing or malformed: no name, no old name, no 32-digit digest
    };
    Kind kind = Kind::None;
    std::string detail; // which field and its value, for the log
};

ListEntryProblem checkListEntry(const ListEntry& entry);

// A relative folder path whose parts stay below the folder it is joined to ("" is fine).
bool isSafeRelativePath(std::string_view path);
// A single name (wildcards allowed) that names something inside the folder it is joined to.
bool isSafeFileName(std::string_view name);

#pragma once

#include <string_view>

// Names that come from the catalogue and become paths: they must stay where they are meant
// to be, whatever the update server sends.

// A relative path ('\' or '/' separated) with no empty, "." or ".." component: it names
// something inside whatever folder it is appended to.
bool isNameInsideFolder(std::string_view name);

// A single file name: no separator, not "." or "..", not empty.
bool isPlainFileName(std::string_view name);

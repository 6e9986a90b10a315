#pragma once

#include <string>
#include <string_view>

// INI files with the semantics of the Windows profile functions: sections and keys compare
// without letter case, a missing file, section or key gives the default, and a write
// creates the file and the section as needed. Bytes are kept as they are (GBK stays GBK).

// The decimal number at the start of the value (optional sign, then digits; "12abc" is 12,
// "abc" is 0); the default when the key is missing or its value is empty. A value written
// in quotes is read without them (also by getPrivateProfileString).
int getPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& file);

std::string getPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& file);

// Returns false when the file cannot be written, or when the section, key or value could not
// be read back as written (a line break or zero byte anywhere, '[' or ']' in the section,
// '=' in the key, a key a reader would take for a section or a comment); the old file is
// then left as it was and `error` says why.
bool writePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& file,
                               std::string* error = nullptr);

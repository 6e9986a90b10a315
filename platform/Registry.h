#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The current user's registry hive: one file, $XDG_CONFIG_HOME/orben/registry (default
// ~/.config), holding keys ("Software\\Marvosa\\Games") with string values. Key paths use
// '\' or '/'; keys and value names compare without letter case. Every change is written
// whole to a temporary file and renamed into place, so the hive is never half-written.
namespace registry {

// Refused: a key path, value name or value with a line break or zero byte. The hive could
// carry them escaped, but every program reading a setting back (the INI files, a command
// line, RegQueryValueEx's zero-terminated strings) would take such text for something else;
// nothing is then written and `error` says what was refused.
enum class Result { Ok, NotFound, HasSubKeys, IoError, Refused };

bool keyExists(std::string_view key);
// Creates missing parents too; existing is Ok.
Result createKey(std::string_view key, std::string* error = nullptr);
std::optional<std::string> readString(std::string_view key, std::string_view valueName);
// The key must exist (NotFound otherwise): create it first, as RegSetValueEx needs an open key.
Result writeString(std::string_view key, std::string_view valueName, std::string_view value,
                   std::string* error = nullptr);
Result deleteValue(std::string_view key, std::string_view valueName);
Result deleteKey(std::string_view key); // refused with HasSubKeys, like RegDeleteKey
std::vector<std::string> subKeys(std::string_view key);    // sorted without regard to case
std::vector<std::string> valueNames(std::string_view key); // in the order they were written

} // namespace registry

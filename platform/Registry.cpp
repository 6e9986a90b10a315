#include "platform/Registry.h"

#include "platform/AsciiCase.h"
#include "platform/AtomicFile.h"
#include "platform/FileContents.h"
#include "platform/FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace registry {
namespace {

// The hive on disk is a text file that stays readable:
//   [Software\Marvosa\Games]
//   InstallPath=/home/player/Games/Glimmora
// Control bytes, '%' and the bytes that would break a line's meaning are written as %XX,
// so a hive edited by hand or written by an older build reads back whole; all other bytes
// (GBK, UTF-8) are kept as they are. Writers refuse line breaks and zero bytes (see
// Registry.h).
constexpr std::string_view kFileHeader =
    "# Registry of the current user. Keys in [brackets], values as name=value; bytes that "
    "would break a line are written as %XX.\n";

struct Key {
    std::string path; // canonical: components joined by '\', no separator at either end
    std::vector<std::pair<std::string, std::string>> values;
};

struct Hive {
    std::vector<Key> keys;
};

std::mutex hiveMutex;

std::string encode(std::string_view text, std::string_view alsoEscaped) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' ||
            alsoEscaped.find(c) != std::string_view::npos) {
            result.push_back('%');
            result.push_back(hex[byte >> 4]);
            result.push_back(hex[byte & 0x0F]);
        } else {
            result.push_back(c);
        }
    }
    return result;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            result.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string canonicalKey(std::string_view key) {
    std::string result;
    std::size_t pos = 0;
    while (pos < key.size()) {
        std::size_t end = key.find_first_of("\\/", pos);
        if (end == std::string_view::npos)
            end = key.size();
        if (end > pos) {
            if (!result.empty())
                result.push_back('\\');
            result.append(key.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return result;
}

std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string configFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    const passwd* user = getpwuid(getuid());
    return std::string(user && user->pw_dir ? user->pw_dir : "/tmp") + "/.config";
}

std::string hiveFolder() {
    return configFolder() + "/orben";
}

std::string hivePath() {
    return hiveFolder() + "/registry";
}

Key* findKey(Hive& hive, std::string_view path) {
    for (Key& key : hive.keys) {
        if (equalsIgnoringCase(key.path, path))
            return &key;
    }
    return nullptr;
}

// Adds the key and every missing parent; returns the key.
Key& addKey(Hive& hive, const std::string& path) {
    if (Key* existing = findKey(hive, path))
        return *existing;
    if (!path.empty()) {
        const std::string parent = parentOf(path);
        if (!parent.empty())
            addKey(hive, parent);
    }
    hive.keys.push_back(Key{path, {}});
    return hive.keys.back();
}

std::string* findValue(Key& key, std::string_view name) {
    for (auto& [valueName, value] : key.values) {
        if (equalsIgnoringCase(valueName, name))
            return &value;
    }
    return nullptr;
}

Hive parse(std::string_view text) {
    Hive hive;
    Key* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            const std::string_view inside = line.substr(
                1,
                close == std::string_view::npos || close == 0 ? std::string_view::npos : close - 1);
            current = &addKey(hive, canonicalKey(decode(inside)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!current || equals == std::string_view::npos)
            continue;
        std::string name = decode(line.substr(0, equals));
        std::string value = decode(line.substr(equals + 1));
        if (std::string* existing = findValue(*current, name))
            *existing = std::move(value);
        else
            current->values.emplace_back(std::move(name), std::move(value));
    }
    return hive;
}

std::string serialize(const Hive& hive) {
    std::string text(kFileHeader);
    for (const Key& key : hive.keys) {
        text.append("[").append(encode(key.path, "]")).append("]\n");
        for (const auto& [name, value] : key.values)
            text += encode(name, "=[#") + "=" + encode(value, "") + "\n";
    }
    return text;
}

// Nothing when the hive exists but cannot be read: a change must then not overwrite it.
std::optional<Hive> load() {
    int error = 0;
    const std::optional<std::string> text = readFileContents(hivePath(), &error);
    if (!text)
        return error == ENOENT ? std::optional<Hive>(Hive{}) : std::nullopt;
    return parse(*text);
}

// Serialises changes of several processes: the folder itself carries the lock, so no
// extra file is needed.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : m_folder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_folder) {
            while (flock(m_folder.fd(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    FileHandle m_folder;
};

bool makeFolders(const std::string& folder) {
    std::size_t pos = 1;
    while (pos <= folder.size()) {
        const std::size_t end = std::min(folder.find('/', pos), folder.size());
        const std::string prefix = folder.substr(0, end);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        pos = end + 1;
    }
    return true;
}

// Loads the hive, lets `change` edit it and writes it back when it reports a change.
template <typename Change> Result modify(Change change) {
    std::lock_guard lock(hiveMutex);
    const std::string folder = hiveFolder();
    if (!makeFolders(folder))
        return Result::IoError;
    FolderLock folderLock(folder);
    std::optional<Hive> hive = load();
    if (!hive)
        return Result::IoError;
    bool changed = false;
    const Result result = change(*hive, changed);
    if (result != Result::Ok || !changed)
        return result;
    return replaceFileContents(hivePath(), serialize(*hive)) ? Result::Ok : Result::IoError;
}

template <typename Read> auto inspect(Read read) {
    std::lock_guard lock(hiveMutex);
    Hive hive = load().value_or(Hive{});
    return read(hive);
}

bool breaksALine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refused when a text holds what a reader of the setting would take for something else.
bool refused(std::string_view what, std::string_view text, std::string* error) {
    if (!breaksALine(text))
        return false;
    if (error)
        *error =
            "registry not changed: the " + std::string(what) + " holds a line break or a zero byte";
    return true;
}

} // namespace

bool keyExists(std::string_view key) {
    const std::string path = canonicalKey(key);
    return inspect([&](Hive& hive) { return path.empty() || findKey(hive, path) != nullptr; });
}

Result createKey(std::string_view key, std::string* error) {
    if (refused("key path", key, error))
        return Result::Refused;
    const std::string path = canonicalKey(key);
    return modify([&](Hive& hive, bool& changed) {
        if (path.empty() || findKey(hive, path))
            return Result::Ok;
        addKey(hive, path);
        changed = true;
        return Result::Ok;
    });
}

std::optional<std::string> readString(std::string_view key, std::string_view valueName) {
    const std::string path = canonicalKey(key);
    return inspect([&](Hive& hive) -> std::optional<std::string> {
        Key* found = findKey(hive, path);
        if (!found)
            return std::nullopt;
        const std::string* value = findValue(*found, valueName);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    });
}

Result writeString(std::string_view key, std::string_view valueName, std::string_view value,
                   std::string* error) {
    if (refused("key path", key, error) || refused("value name", valueName, error) ||
        refused("value", value, error))
        return Result::Refused;
    const std::string path = canonicalKey(key);
    return modify([&](Hive& hive, bool& changed) {
        Key* found = findKey(hive, path);
        if (!found && !path.empty())
            return Result::NotFound;
        if (!found)
            found = &addKey(hive, path);
        if (std::string* existing = findValue(*found, valueName)) {
            changed = *existing != value;
            *existing = std::string(value);
        } else {
            found->values.emplace_back(std::string(valueName), std::string(value));
            changed = true;
        }
        return Result::Ok;
    });
}

Result deleteValue(std::string_view key, std::string_view valueName) {
    const std::string path = canonicalKey(key);
    return modify([&](Hive& hive, bool& changed) {
        Key* found = findKey(hive, path);
        if (!found)
            return Result::NotFound;
        auto& values = found->values;
        const auto it = std::find_if(values.begin(), values.end(), [&](const auto& entry) {
            return equalsIgnoringCase(entry.first, valueName);
        });
        if (it == values.end())
            return Result::NotFound;
        values.erase(it);
        changed = true;
        return Result::Ok;
    });
}

Result deleteKey(std::string_view key) {
    const std::string path = canonicalKey(key);
    return modify([&](Hive& hive, bool& changed) {
        // The hive's root is not a key that can be deleted.
        if (path.empty())
            return Result::NotFound;
        const auto it = std::find_if(hive.keys.begin(), hive.keys.end(), [&](const Key& entry) {
            return equalsIgnoringCase(entry.path, path);
        });
        if (it == hive.keys.end())
            return Result::NotFound;
        const bool hasSubKeys = std::any_of(hive.keys.begin(), hive.keys.end(), [&](const Key& k) {
            return !k.path.empty() && equalsIgnoringCase(parentOf(k.path), path);
        });
        if (hasSubKeys)
            return Result::HasSubKeys;
        hive.keys.erase(it);
        changed = true;
        return Result::Ok;
    });
}

std::vector<std::string> subKeys(std::string_view key) {
    const std::string path = canonicalKey(key);
    std::vector<std::string> names = inspect([&](Hive& hive) {
        std::vector<std::string> found;
        for (const Key& entry : hive.keys) {
            if (!entry.path.empty() && equalsIgnoringCase(parentOf(entry.path), path))
                found.push_back(entry.path.substr(path.empty() ? 0 : path.size() + 1));
        }
        return found;
    });
    // Enumerated in alphabetical order, as the registry does.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return compareIgnoringCase(a, b) < 0;
    });
    return names;
}

std::vector<std::string> valueNames(std::string_view key) {
    const std::string path = canonicalKey(key);
    return inspect([&](Hive& hive) {
        std::vector<std::string> names;
        if (Key* found = findKey(hive, path)) {
            for (const auto& entry : found->values)
                names.push_back(entry.first);
        }
        return names;
    });
}

} // namespace registry

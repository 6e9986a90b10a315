#pragma once

#include <string>
#include <string_view>

// The settings file "Marvosa.ini" next to the launcher program. Reads never fail (a missing
// file or key gives the default); a write that cannot be done is logged and otherwise
// ignored, as the player can do nothing about it and the launcher goes on with the values it
// holds. Text that would break the file's lines (catalogue text in a section name, say) is
// never written.
class CIniFile {
public:
    static constexpr const char* kFileName = "Marvosa.ini";

    // The file next to the running program.
    CIniFile();
    // The file at `path` (tests, or a launcher installed elsewhere).
    explicit CIniFile(std::string path);

    // "Marvosa.ini" in the folder of `programPath`.
    static std::string pathBesideProgram(std::string_view programPath);

    const std::string& path() const { return m_path; }

    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
    // False when nothing was written (logged).
    bool WriteString(std::string_view section, std::string_view key, std::string_view text);
    bool WriteInt(std::string_view section, std::string_view key, int value);

private:
    std::string m_path;
};

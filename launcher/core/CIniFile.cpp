#include "launcher/core/CIniFile.h"

#include "platform/Ini.h"
#include "platform/Path.h"

CIniFile::CIniFile() : m_path(pathBesideProgram(currentExecutablePath())) {}

CIniFile::CIniFile(std::string path) : m_path(std::move(path)) {}

std::string CIniFile::pathBesideProgram(std::string_view programPath) {
    const std::size_t separator = programPath.find_last_of("/\\");
    if (separator == std::string_view::npos)
        return std::string(programPath) + kFileName;
    return std::string(programPath.substr(0, separator + 1)) + kFileName;
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
    return getPrivateProfileInt(section, key, defaultValue, m_path);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    return getPrivateProfileString(section, key, defaultValue, m_path);
}

void CIniFile::WriteString(std::string_view section, std::string_view key, std::string_view text) {
    writePrivateProfileString(section, key, text, m_path);
}

void CIniFile::WriteInt(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

/*
 * Binds the profile calls of platform/Ini.h to one path fixed at construction; the object keeps no
 * values, so each read asks those calls again.
 */
#include "launcher/core/CIniFile.h"

#include "common/HtmlLog.h"
#include "platform/Ini.h"
#include "platform/Path.h"

CIniFile::CIniFile() : m_path(pathBesideProgram(currentExecutablePath())) {}

CIniFile::CIniFile(std::string path) : m_path(std::move(path)) {}

std::string CIniFile::pathBesideProgram(std::string_view programPath) {
    const std::size_t separator = programPath.find_last_of("/\\");
    if (separator == std::string_view::npos)
        return std::string(programPath) + kFileName;
    // The cut keeps the separator: "/opt/orben/launcher" becomes "/opt/orben/" before the file
    // name is added.
    return std::string(programPath.substr(0, separator + 1)) + kFileName;
}

int CIniFile::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
    return getPrivateProfileInt(section, key, defaultValue, m_path);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    return getPrivateProfileString(section, key, defaultValue, m_path);
}

bool CIniFile::WriteString(std::string_view section, std::string_view key, std::string_view text) {
    std::string error;
    if (writePrivateProfileString(section, key, text, m_path, &error))
        return true;
    // The log is HTML, so the error text is escaped before it goes in.
    LogWarning("设置未能写入：%s", htmlEscape(error).c_str());
    return false;
}

bool CIniFile::WriteInt(std::string_view section, std::string_view key, int value) {
    // Stored as decimal text through WriteString, which also does the logging on failure.
    return WriteString(section, key, std::to_string(value));
}

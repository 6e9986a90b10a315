/*
 * Keeps integer settings as decimal text in the INI file at m_path, going through the profile
 * functions on each call and holding no value itself.
 */
#include "tests/launcher/session/RecordingView.h"

#include "platform/Ini.h"

int IniFileSettings::GetInt(std::string_view section, std::string_view key, int defaultValue) {
    return getPrivateProfileInt(section, key, defaultValue, m_path);
}

void IniFileSettings::WriteInt(std::string_view section, std::string_view key, int value) {
    writePrivateProfileString(section, key, std::to_string(value), m_path);
}

#pragma once

#include <string>
#include <string_view>

// The settings file as the login needs it: integer values by section and key. The launcher
// passes its settings file; tests pass a file of their own.
class LoginSettings {
public:
    virtual ~LoginSettings() = default;
    virtual int GetInt(std::string_view section, std::string_view key, int defaultValue) = 0;
    virtual void WriteInt(std::string_view section, std::string_view key, int value) = 0;
};

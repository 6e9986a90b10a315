#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Sets (or with nothing, removes) an environment variable for the lifetime of the object,
// then restores what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// The variable's value, or `fallback` when it is not set: a default that a run may override
// (QT_QPA_PLATFORM to watch the windows).
std::string environmentOr(const char* name, const std::string& fallback);

// Makes `folder` the process's current folder until the object goes (the programs write
// their logs to the current folder).
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

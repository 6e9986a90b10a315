#pragma once

#include <filesystem>
#include <string>

// Makes `folder` the current folder for as long as the object lives (the log is written
// to the current folder).
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path m_previous;
};

// Runs a shell command; throws with the command and its exit status when it fails.
void runCommand(const std::string& command);

// Quotes a path for the shell.
std::string shellQuote(const std::string& text);

// `count` bytes of a fixed pseudo-random sequence.
std::string randomBytes(std::size_t count, unsigned seed);

// Text that compresses well but not to nothing: words drawn from a small vocabulary.
std::string wordyText(std::size_t count, unsigned seed);

// The log file's content converted back to UTF-8.
std::string readLogUtf8(const std::filesystem::path& file);

#pragma once

#include <filesystem>
#include <memory>
#include <string>

// A fresh folder under the temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// A TempDir in /dev/shm when that is another file system than the one `here` is on, as the
// temporary folder often is; nothing otherwise.
std::unique_ptr<TempDir> tempDirOnAnotherFileSystem(const std::filesystem::path& here);

#pragma once

#include <cstddef>
#include <filesystem>

// A file system of `bytes` (a tmpfs) mounted at `folder` for as long as the object lives: a
// disk that really fills up, where a test needs the final write of a file to fail. Mounting
// needs root or CAP_SYS_ADMIN; without it mounted() is false and the test skips.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

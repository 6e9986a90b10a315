#include "tests/support/SmallFileSystem.h"

#include <string>

#include <sys/mount.h>

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes)
    : m_folder(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    m_mounted =
        ::mount("orben-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

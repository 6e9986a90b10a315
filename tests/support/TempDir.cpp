#include "tests/support/TempDir.h"

#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orben-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::unique_ptr<TempDir> tempDirOnAnotherFileSystem(const std::filesystem::path& here) {
    const std::filesystem::path otherSystem = "/dev/shm";
    struct stat hereInfo {
    }, thereInfo{};
    if (::stat(here.c_str(), &hereInfo) != 0 || ::stat(otherSystem.c_str(), &thereInfo) != 0 ||
        hereInfo.st_dev == thereInfo.st_dev)
        return nullptr;
    const ScopedEnvironment temporary("TMPDIR", otherSystem.string());
    return std::make_unique<TempDir>();
}

#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

// A file that appears under its name only when it is complete: it is written under a
// temporary name in the same folder and renamed over the final name by commit(). A web
// server therefore serves either the previous file or the new one, never a half-written
// one. Without commit() the temporary file is removed. Missing folders are created.
class AtomicFile {
public:
    explicit AtomicFile(const std::filesystem::path& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Open for binary writing, seekable.
    std::FILE* file() { return m_file; }
    void write(std::string_view bytes);
    void commit();

private:
    std::filesystem::path m_path;
    std::filesystem::path m_temporary;
    std::FILE* m_file = nullptr;
};

// Writes the whole file in one go, atomically as above.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

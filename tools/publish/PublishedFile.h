#pragma once

#include "platform/AtomicFile.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

// A file of a published tree that appears under its name only when it is complete (see
// platform/AtomicFile.h), so a web server serves either the previous file or the new one,
// never a half-written one. Missing folders are created; a new file is readable by all,
// since the web server usually runs as another user. Failures throw PublishError.
class PublishedFile {
public:
    explicit PublishedFile(const std::filesystem::path& path);
    ~PublishedFile();
    PublishedFile(const PublishedFile&) = delete;
    PublishedFile& operator=(const PublishedFile&) = delete;

    // Open for binary writing, seekable.
    std::FILE* file() { return m_stream; }
    void write(std::string_view bytes);
    void commit();

private:
    AtomicFile m_file;
    std::FILE* m_stream = nullptr;
};

// Writes the whole file in one go, as above.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

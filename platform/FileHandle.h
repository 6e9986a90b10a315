#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An open file descriptor that is closed exactly once, by whoever owns it last. Every
// reader and writer of files in the suite holds its descriptors this way, so no path
// through an error can leak one.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    explicit operator bool() const { return isOpen(); }

    // Gives the descriptor up without closing it.
    int release();
    // Closes now; false (errno set) when the system reports that written data was lost.
    bool close();

private:
    int m_fd = -1;
};

// Opens an existing file for reading; not open (errno set) on failure.
FileHandle openForReading(const std::string& path);

// Writes every byte, retrying short writes and interruptions; false (errno set) on failure.
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, std::string_view bytes) {
    return writeAll(fd, bytes.data(), bytes.size());
}

// Reads up to `size` bytes, retrying interruptions; the count, 0 at the end, -1 (errno set)
// on failure.
long readSome(int fd, void* data, std::size_t size);

// Copies everything from the current position of `from` to `to`; false (errno set) on a
// failed read or write.
bool copyAll(int from, int to);

// errno as a sentence: "No space left on device".
std::string errnoText(int error);

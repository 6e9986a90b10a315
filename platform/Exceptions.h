#pragma once

#include <stdexcept>
#include <string>

// The exception family the programs' failure handlers catch as one: a single handler for
// CException also catches a file error, a memory error or a reader's CZipException.
class CException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file could not be opened, read or written. `path` names the file, `error` is errno.
class CFileException : public CException {
public:
    CFileException(std::string path, int error, const std::string& what)
        : CException(what), m_path(std::move(path)), m_error(error) {}
    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

private:
    std::string m_path;
    int m_error;
};

class CMemoryException : public CException {
public:
    CMemoryException() : CException("out of memory") {}
};

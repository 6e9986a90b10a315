#pragma once

#include <csignal>
#include <cstddef>

#include <sys/resource.h>

// Makes every write that would grow a file beyond `bytes` fail with EFBIG for as long as the
// object lives, in this process: the way to make a disk "full" at a chosen size without a
// file system of that size (root ignores read-only folders).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

#pragma once

#include "platform/FileHandle.h"

#include <string>
#include <string_view>

// A named mutex that only tells whether another process holds the same name: an exclusive
// lock on a lock file in $XDG_RUNTIME_DIR (or the temporary folder). The lock goes with the
// object or with the process, so a crashed holder never blocks the next start.
class NamedMutex {
public:
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when another process already held the name when this object was created.
    bool alreadyExisted() const { return m_alreadyExisted; }

private:
    FileHandle m_lockFile;
    bool m_alreadyExisted = false;
};

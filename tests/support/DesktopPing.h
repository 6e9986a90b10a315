#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/ScopedEnvironment.h"

#include <memory>

#include <sys/types.h>

// What a desktop does to decide whether a program is "not responding": it sends each of the
// program's windows a _NET_WM_PING and waits for the answer. Uses a display connection of
// its own (DISPLAY), so it may run on any thread while the program's windows are on screen.
enum class PingResult {
    Answered,  // every visible window of the process answered in time
    Silent,    // a visible window did not answer in time
    NoWindow,  // the process has no visible window that takes pings
    NoDisplay, // the display cannot be opened
};

PingResult pingWindowsOf(pid_t pid, int timeoutMilliseconds);

// A throw-away X server (Xvfb) for one test program, on a display number it finds free.
// Sets DISPLAY while it lives and restores it afterwards.
class ScopedXvfb {
public:
    ScopedXvfb();
    ~ScopedXvfb();
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;
    bool running() const { return m_server != nullptr; }

private:
    std::unique_ptr<ChildProgram> m_server;
    std::unique_ptr<ScopedEnvironment> m_display;
};

#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/ScopedEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// The desktops players have, as throw-away servers for one test: each sets the environment
// a program on that desktop sees while it lives, restores it afterwards and stops its
// server (with everything the server started) by its process id.

// An X server (Xvfb) on a display number it finds free; DISPLAY names it. `resources` (for
// example "Xft.dpi: 192", what a HiDPI desktop publishes) are given to it with xrdb.
class ScopedXvfb {
public:
    explicit ScopedXvfb(const std::string& screen = "1024x768x24",
                        const std::string& resources = {});
    ~ScopedXvfb();
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;
    bool running() const { return m_server != nullptr; }
    const std::string& display() const { return m_display; }

private:
    std::unique_ptr<ChildProgram> m_server;
    std::string m_display;
    std::unique_ptr<ScopedEnvironment> m_variable;
};

// A Wayland session: weston's headless backend on a socket of its own in `runtimeFolder`
// (XDG_RUNTIME_DIR, WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland). With `xwayland` it also
// serves X clients through Xwayland, as GNOME and KDE do, and DISPLAY names that server;
// without, DISPLAY is unset: a pure Wayland session.
class ScopedWeston {
public:
    ScopedWeston(const std::filesystem::path& runtimeFolder, bool xwayland);
    ~ScopedWeston();
    ScopedWeston(const ScopedWeston&) = delete;
    ScopedWeston& operator=(const ScopedWeston&) = delete;
    bool running() const { return m_server != nullptr; }
    // Why it is not running, from weston's own words.
    std::string failure() const { return m_failure; }
    // A picture of the whole Wayland screen (X windows included), as a PNG at `file`.
    bool screenshot(const std::filesystem::path& file) const;

private:
    std::unique_ptr<ChildProgram> m_server;
    std::filesystem::path m_socket;
    std::string m_failure;
    std::vector<std::unique_ptr<ScopedEnvironment>> m_variables;
};

// A notification area (trayer, a system tray manager) on the X server DISPLAY names.
class ScopedTrayer {
public:
    ScopedTrayer();
    ~ScopedTrayer();
    ScopedTrayer(const ScopedTrayer&) = delete;
    ScopedTrayer& operator=(const ScopedTrayer&) = delete;
    // True once it has taken the tray's selection, so that programs find it.
    bool running() const { return m_manager != nullptr; }

private:
    std::unique_ptr<ChildProgram> m_manager;
};

// Loads `resources` into the X server DISPLAY names, as a desktop does with xrdb.
bool loadXResources(const std::string& resources);

// True while a program holds the notification area's selection on DISPLAY's screen 0.
bool notificationAreaOwned();

// True when the X window `window` sits inside another window rather than on the screen's
// root: docked in a tray manager, for example.
bool insideAnotherWindow(std::uint32_t window);

// Where a test's screenshot `name` goes: the folder $ORBEN_TEST_SCREENSHOTS names, where
// the person running the tests looks at them, else `fallback` (both made when missing).
std::filesystem::path screenshotPath(const std::filesystem::path& fallback,
                                     const std::string& name);

// A picture of the whole X screen DISPLAY names, as a PNG at `file`; false when it failed.
bool screenshot(const std::filesystem::path& file);

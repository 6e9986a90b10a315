/*
 * Starts display servers and a tray manager as child processes, waits until they are usable and
 * points the environment at them. The constructors keep the child in a local pointer and move it
 * into the member only once it is ready, so a null member means the start failed. The environment
 * variables are set after that, and the destructors put them back before stopping the server. The
 * free functions find their X server through DISPLAY, so they work on whichever server was set up
 * last.
 */
#include "tests/support/DisplayServers.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Upper limit for each wait on a server: Xvfb's display number, weston's socket and trayer's
// selection.
constexpr std::chrono::seconds kServerStarts{30};

// Asks `ready` every 50 ms until it returns true or the time is up. Callers also let `ready`
// return true when the child has ended, to avoid sitting out the full wait, so they must check
// afterwards which of the two happened.
bool waitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kServerStarts;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The word after `marker` in `text`, up to the next blank or line end.
std::string wordAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + marker.size();
    // When no blank or line end follows, find_first_of gives npos and the length is still larger
    // than what remains, so substr takes the rest of the text. With the marker "display ", the
    // text "display :1\n" gives ":1".
    return text.substr(start, text.find_first_of(" \r\n", start) - start);
}

using XConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// A connection to the X server DISPLAY names; null when there is none.
XConnection connectToX() {
    const char* display = std::getenv("DISPLAY");
    XConnection connection(display ? xcb_connect(display, nullptr) : nullptr, &xcb_disconnect);
    // xcb_connect returns an object even when it cannot connect, so the error has to be asked for;
    // resetting turns it into the null that callers test.
    if (connection && xcb_connection_has_error(connection.get()))
        connection.reset();
    return connection;
}

} // namespace

bool loadXResources(const std::string& resources) {
    // xrdb reads no resources from standard input without the C preprocessor: a file it is.
    char name[] = "/tmp/orben-xresources-XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0)
        return false;
    // A short write counts as a failure, so xrdb never loads half of the resources.
    const bool written =
        ::write(file, resources.data(), resources.size()) == static_cast<ssize_t>(resources.size());
    ::close(file);
    const bool loaded =
        written && runChild({"/usr/bin/xrdb", "-nocpp", "-load", name}).exitCode == 0;
    ::unlink(name);
    return loaded;
}

ScopedXvfb::ScopedXvfb(const std::string& screen, const std::string& resources) {
    // Xvfb writes the display number it chose (to its standard output here) once it accepts
    // connections. Without -noreset it would forget the resources each time its last client
    // leaves, as a desktop's X server, which always has clients, never does.
    auto server = std::make_unique<ChildProgram>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                 "-nolisten", "tcp", "-noreset"});
    // Blocks until Xvfb accepts connections, so clients can connect as soon as the constructor
    // returns.
    const std::optional<std::string> number = server->readLine(kServerStarts);
    // Returning here destroys the local `server` and leaves m_server null, which running() reports
    // as false.
    if (!number || number->empty())
        return;
    m_display = ":" + *number;
    m_server = std::move(server);
    // DISPLAY must be set before loadXResources, because xrdb finds its server through it. A
    // number "99" has become ":99" by now.
    m_variable = std::make_unique<ScopedEnvironment>("DISPLAY", m_display);
    // A server without the requested resources would test the wrong desktop, so it is dropped and
    // running() turns false.
    if (!resources.empty() && !loadXResources(resources))
        m_server.reset();
}

ScopedXvfb::~ScopedXvfb() {
    // DISPLAY is restored first, so that it never names a server that has already stopped.
    m_variable.reset();
    if (m_server)
        m_server->stop(SIGTERM);
}

ScopedWeston::ScopedWeston(const fs::path& runtimeFolder, bool xwayland) {
    fs::create_directories(runtimeFolder);
    // The XDG specification wants the runtime folder to be open to its owner alone.
    fs::permissions(runtimeFolder, fs::perms::owner_all);
    // Xwayland's sockets go where every X server's go; Xvfb makes the folder, weston does not.
    ::mkdir("/tmp/.X11-unix", 01777);
    const std::string socket = "orben-test-wayland";
    // Drawn in software so that a screenshot shows what a player would see; --debug lets
    // weston-screenshooter take it.
    std::vector<std::string> command = {"/usr/bin/weston",    "--backend=headless-backend.so",
                                        "--use-pixman",       "--debug",
                                        "--socket=" + socket, "--width=1280",
                                        "--height=1024",      "--idle-time=0"};
    if (xwayland)
        command.push_back("--xwayland");
    ChildOptions options;
    // These settings reach only weston; the test's own environment changes further down, once
    // weston is ready.
    options.setVariables["XDG_RUNTIME_DIR"] = runtimeFolder.string();
    options.unsetVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.ownProcessGroup = true; // its shell, keyboard and Xwayland end with it
    auto server = std::make_unique<ChildProgram>(command, options);
    std::string xDisplay;
    const bool ready = waitUntil([&] {
        // An early exit also ends the wait, so a weston that cannot start is reported at once
        // rather than after 30 seconds.
        if (server->waitFor(std::chrono::milliseconds(0)))
            return true;
        if (!fs::exists(runtimeFolder / socket))
            return false;
        // The error output is searched anew on each pass, as the line about Xwayland may come
        // later than the socket.
        xDisplay = wordAfter(server->standardErrorNow(), "xserver listening on display ");
        return !xwayland || !xDisplay.empty();
    });
    // waitUntil returns true for a weston that ended as well, hence the second question. Its error
    // output is kept because the child is destroyed on return.
    if (!ready || server->waitFor(std::chrono::milliseconds(0))) {
        m_failure = server->standardErrorNow();
        return;
    }
    m_server = std::move(server);
    m_variables.push_back(
        std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", runtimeFolder.string()));
    // A full path, so that programs find it whatever their own XDG_RUNTIME_DIR.
    m_socket = runtimeFolder / socket;
    m_variables.push_back(
        std::make_unique<ScopedEnvironment>("WAYLAND_DISPLAY", m_socket.string()));
    m_variables.push_back(std::make_unique<ScopedEnvironment>("XDG_SESSION_TYPE", "wayland"));
    // nullopt removes DISPLAY, so that programs in a pure Wayland session cannot fall back to an
    // outer X server.
    m_variables.push_back(std::make_unique<ScopedEnvironment>(
        "DISPLAY", xwayland ? std::optional<std::string>(xDisplay) : std::nullopt));
}

ScopedWeston::~ScopedWeston() {
    // Each entry guards a different variable, so the order in which they are destroyed does not
    // matter.
    m_variables.clear();
    if (m_server)
        m_server->stop(SIGTERM);
}

bool ScopedWeston::screenshot(const fs::path& file) const {
    // weston-screenshooter writes wayland-screenshot-<time>.png into its working folder.
    const fs::path folder = file.parent_path() / (file.filename().string() + ".shooter");
    // The shooter picks the file name itself, so it gets a folder of its own where whatever
    // appears is the picture. For "a.png" that is "a.png.shooter" beside the target, which
    // normally keeps the rename within one file system.
    fs::create_directories(folder);
    ChildOptions options;
    options.workingFolder = folder;
    options.setVariables["WAYLAND_DISPLAY"] = m_socket.string();
    bool taken = false;
    if (runChild({"/usr/bin/weston-screenshooter"}, options).exitCode == 0)
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Should there be several files, each rename replaces the one before and the last one
            // listed remains.
            fs::rename(entry.path(), file);
            taken = true;
        }
    fs::remove_all(folder);
    return taken;
}

// Asks for the owner of the tray selection of screen 0. Replies from xcb are allocated with
// malloc, hence std::free as the deleter; a null reply counts as "not owned".
bool notificationAreaOwned() {
    const XConnection connection = connectToX();
    if (!connection)
        return false;
    const std::string name = "_NET_SYSTEM_TRAY_S0";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection.get(),
            xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    if (!atom)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(
            connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

ScopedTrayer::ScopedTrayer() {
    ChildOptions options;
    options.ownProcessGroup = true;
    auto manager = std::make_unique<ChildProgram>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right",
                                 "--widthtype", "pixel", "--width", "120", "--height", "32",
                                 "--SetDockType", "true", "--transparent", "false"},
        options);
    // The wait also ends when trayer exits, so ownership is checked once more before the manager
    // is kept. Otherwise `manager` is destroyed here and running() stays false.
    if (waitUntil([&] {
            return notificationAreaOwned() || manager->waitFor(std::chrono::milliseconds(0));
        }) &&
        notificationAreaOwned())
        m_manager = std::move(manager);
}

ScopedTrayer::~ScopedTrayer() {
    if (m_manager)
        m_manager->stop(SIGTERM);
}

bool insideAnotherWindow(std::uint32_t window) {
    const XConnection connection = connectToX();
    if (!connection)
        return false;
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), window), nullptr),
        &std::free);
    // A window directly on the screen has the root as its parent and gives false. So does a window
    // the server does not know, since its reply is null.
    return tree && tree->parent != tree->root;
}

// A variable that is set but empty counts as unset. The name "menu" becomes menu.png in the chosen
// folder.
fs::path screenshotPath(const fs::path& fallback, const std::string& name) {
    const char* kept = std::getenv("ORBEN_TEST_SCREENSHOTS");
    const fs::path folder = kept && *kept ? fs::path(kept) : fallback;
    fs::create_directories(folder);
    return folder / (name + ".png");
}

bool screenshot(const fs::path& file) {
    return runChild({"/usr/bin/import", "-window", "root", file.string()}).exitCode == 0;
}

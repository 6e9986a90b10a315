/*
 * Finds the viewable top-level windows of a process that accept pings, sends each one a ping
 * message and counts the replies seen on the root window until all are in or time runs out.
 * pingWindowsOf drives the work over one connection, which closes when it returns;
 * visibleWindowsOf picks the windows by asking hasPid and takesPings about each child of the root.
 * Events on the root must be selected before the first ping leaves, or a quick reply would be
 * lost.
 */
#include "tests/support/DesktopPing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

// Lets unique_ptr close the connection on each return path of pingWindowsOf. unique_ptr skips its
// deleter for null, so a failed XOpenDisplay never reaches XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

bool hasPid(Display* display, Window window, Atom pidAtom, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success)
        return false;
    // Xlib hands out format 32 items as longs, which take 8 bytes each on 64-bit Linux, so the
    // value is read as unsigned long and only then narrowed to pid_t. A window without the
    // property gives count 0 and does not match.
    const bool same = data && count == 1 && format == 32 &&
                      static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data)
        XFree(data);
    return same;
}

bool takesPings(Display* display, Window window, Atom ping) {
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found |= protocols[i] == ping;
    XFree(protocols);
    return found;
}

std::vector<Window> visibleWindowsOf(Display* display, pid_t pid, Atom ping) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && hasPid(display, children[i], pidAtom, pid) &&
            takesPings(display, children[i], ping))
            found.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace

PingResult pingWindowsOf(pid_t pid, int timeoutMilliseconds) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return PingResult::NoDisplay;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // Programs answer by sending the ping back to the root window for the window manager;
    // Qt sends it to those who watch the root's structure, others to those who watch its
    // children: both are watched.
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
    const std::vector<Window> windows = visibleWindowsOf(d, pid, ping);
    if (windows.empty())
        return PingResult::NoWindow;
    for (const Window window : windows) {
        // The first data item tells the program which protocol message this is, and the third
        // names the pinged window. The event is zeroed first so that unused items are not sent as
        // garbage.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(d, window, False, NoEventMask, &event);
    }
    // XSendEvent only queues its request in Xlib's buffer; this pushes the pings out before the
    // deadline starts to run.
    XFlush(d);

    std::size_t answered = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (answered < windows.size()) {
        // Xlib may already have read events into its own queue, where poll on the socket cannot
        // see them, so the queue is emptied before each wait.
        while (XPending(d) > 0 && answered < windows.size()) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping)
                ++answered;
        }
        // The remaining time is worked out again after each wake-up, since unrelated events on the
        // root wake poll too. With a timeout of 0, pending replies are read once and the loop
        // ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answered == windows.size() || left.count() <= 0)
            break;
        pollfd wait{ConnectionNumber(d), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
    }
    return answered == windows.size() ? PingResult::Answered : PingResult::Silent;
}

// Times how long the launcher takes from its start to its first window (the progress dialog)
// and to the wizard on screen, against a minimal Qt Widgets program that shows one dialog,
// all started the same way in the same run; and reports the launcher's peak memory before and
// after its news browser appears.
//
// Usage: bench_launcher_startup ROUNDS LAUNCHER_FOLDER MINIMAL_DIALOG_PROGRAM
// Needs an X display (DISPLAY); a window counts as on screen when the X server maps it.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts each program as a child process and takes the time until the X server reports a mapped
// window with the expected title. One Display listens on the root window for the whole run;
// timeToWindow() starts the child, waits on that Display, optionally samples memory from /proc,
// then stops the child before returning, so runs do not overlap. main() makes one unmeasured start
// of each program, then alternates them for the given rounds and prints medians and ratios. A last
// separate launcher run supplies the memory figures.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The titles are compared byte for byte with the window's _NET_WM_NAME, which is UTF-8. A changed
// title in the program shows up here as a time-out, not as a wrong time.
constexpr const char* wizardTitle = "“Tenlo”游戏平台";
constexpr const char* progressTitle = "程序更新中……";
constexpr const char* minimalTitle = "Minimal dialog";
constexpr int giveUpMs = 30000;
// Long after the browser's 1.6-second reveal, when its engine has loaded the page.
constexpr int browserSettleMs = 5000;

// Owns the X connection and closes it in the destructor, so pass it by reference: a copy would
// disconnect the same connection twice.
class Display {
public:
    Display() {
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for separately.
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "no X display: run under Xvfb (see run.sh)\n");
            std::exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Asks for MapNotify of the root's direct children. This must be in place before a program
        // starts, because the server does not repeat events for a client that subscribes later.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netWmName = atom("_NET_WM_NAME");
        xcb_flush(m_connection);
    }
    ~Display() { xcb_disconnect(m_connection); }

    // Waits until a top-level window with this title is mapped; false on time-out. When
    // `earlier` is given, the time a window titled so is mapped first goes into `earlierAt`.
    bool waitForMappedWindow(const std::string& title, Clock::time_point deadline,
                             const char* earlier = nullptr,
                             std::optional<Clock::time_point>* earlierAt = nullptr) {
        const int fd = xcb_get_file_descriptor(m_connection);
        while (Clock::now() < deadline) {
            // Empties the queue before sleeping: waiting for a title reply can pull further events
            // into xcb's own buffer, where poll() on the socket would not see them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // The top bit of the type only marks events sent by another client, so it is
                // masked off before comparing.
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
                const xcb_window_t window =
                    mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
                std::free(event);
                if (!mapped)
                    continue;
                const std::string shown = titleOf(window);
                // Only the first match is kept, and it is checked before the awaited title, so the
                // earlier time is already stored when the function returns true.
                if (earlier && earlierAt && !*earlierAt && shown == earlier)
                    *earlierAt = Clock::now();
                if (shown == title)
                    return true;
            }
            // An arriving event ends this wait at once; the 5 ms limit only makes the loop look at
            // the deadline again when the display is quiet.
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 5);
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    // Reads the title with a round trip to the server. A window that is already gone or has no
    // such property gives an empty string, which matches none of the awaited titles. The length
    // 256 counts 32-bit units, so at most 1024 bytes are read.
    std::string titleOf(xcb_window_t window) {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, window, m_netWmName,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr);
        std::string title;
        if (reply) {
            title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return title;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_netWmName;
};

// Starts `program` in `folder`; the child inherits the environment.
pid_t start(const std::string& program, const std::string& folder) {
    // A failed chdir or exec ends the child with 127 through _exit, which skips the exit handlers
    // and stdio buffers copied from the parent. The parent is not told; it sees only that no
    // window appears.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waiting for the exit reaps the child and keeps it from competing with the next timed start.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A value in KiB from /proc/PID/status ("VmHWM", "VmRSS"); 0 when the process is gone.
long statusKib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // With the colon, the prefix matches the whole field name. For "VmHWM:   51200 kB", atol skips
    // the blanks, stops at the unit and gives 51200.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return 0;
}

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so parsing starts
    // after the last one: "812 (a) b) S 640" gives state S and parent 640.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    int ppid = 0;
    char state = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// Resident memory of a process and all its descendants (the news browser's helpers).
long treeRssKib(pid_t root) {
    std::vector<pid_t> tree{root};
    bool grew = true;
    std::vector<pid_t> all;
    if (FILE* list = ::popen("ls /proc", "r")) {
        char name[64];
        while (std::fscanf(list, "%63s", name) == 1)
            if (const int pid = std::atoi(name); pid > 0)
                all.push_back(pid);
        ::pclose(list);
    }
    // Repeats until a pass adds nothing, since a child may be listed before its parent. With root
    // 100, 120 a child of 100 and 50 a child of 120, the first pass over 50, 120 adds only 120,
    // the second adds 50, the third ends the loop.
    while (grew) {
        grew = false;
        for (pid_t pid : all)
            if (std::find(tree.begin(), tree.end(), pid) == tree.end() &&
                std::find(tree.begin(), tree.end(), parentOf(pid)) != tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
    }
    // Pages shared between the processes are counted once for each of them, so the sum can exceed
    // the memory really in use.
    long total = 0;
    for (pid_t pid : tree)
        total += statusKib(pid, "VmRSS");
    return total;
}

// Results of one start. The memory fields stay 0 unless the browser was to be measured.
struct Run {
    double seconds = 0;
    double firstWindowSeconds = 0; // the progress dialog, for the launcher
    long peakBeforeKib = 0;
    long peakAfterKib = 0;
    long treeAfterKib = 0;
};

std::optional<Run> timeToWindow(Display& display, const std::string& program,
                                const std::string& folder, const std::string& title,
                                bool measureBrowser) {
    // Taken before the fork, so process creation and loading count towards the time.
    const Clock::time_point begin = Clock::now();
    const pid_t pid = start(program, folder);
    std::optional<Clock::time_point> progressShown;
    const bool shown = display.waitForMappedWindow(
        title, begin + std::chrono::milliseconds(giveUpMs), progressTitle, &progressShown);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // A program without the progress dialog falls back to the present time, so for the minimal
    // dialog this is about the same as seconds.
    run.firstWindowSeconds =
        std::chrono::duration<double>(progressShown.value_or(Clock::now()) - begin).count();
    if (shown && measureBrowser) {
        run.peakBeforeKib = statusKib(pid, "VmHWM");
        std::this_thread::sleep_for(std::chrono::milliseconds(browserSettleMs));
        // VmHWM is a high-water mark and does not fall during normal running, so the difference
        // from the first reading is the growth of the peak during the wait.
        run.peakAfterKib = statusKib(pid, "VmHWM");
        run.treeAfterKib = treeRssKib(pid);
    }
    // Comes before the time-out check so that a program whose window never appeared is stopped
    // too.
    stop(pid);
    if (!shown)
        return std::nullopt;
    return run;
}

// Works on its own sorted copy. An even count gives the upper of the two middle values: for four
// times, the third smallest. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ROUNDS LAUNCHER_FOLDER MINIMAL_DIALOG_PROGRAM\n", argv[0]);
        return 2;
    }
    // Text that is not a number counts as 0 and becomes one round, which also keeps the lists for
    // median() from being empty.
    const int rounds = std::max(1, std::atoi(argv[1]));
    const std::string folder = argv[2];
    // start() changes into the folder before exec, so give an absolute path: a relative "build"
    // would be looked up as build/build/ORBEN_Launcher.
    const std::string launcher = folder + "/ORBEN_Launcher";
    const std::string minimal = argv[3];

    Display display;
    // One unmeasured start of each warms the page cache and the font cache.
    timeToWindow(display, minimal, {}, minimalTitle, false);
    timeToWindow(display, launcher, folder, wizardTitle, false);

    std::vector<double> minimalTimes;
    std::vector<double> firstWindowTimes;
    std::vector<double> launcherTimes;
    for (int round = 0; round < rounds; ++round) {
        // Taking both programs in turn spreads a slow change in machine load over both sides of
        // the ratio.
        const auto base = timeToWindow(display, minimal, {}, minimalTitle, false);
        const auto ours = timeToWindow(display, launcher, folder, wizardTitle, false);
        if (!base || !ours) {
            std::fprintf(stderr, "a window did not appear within %d ms\n", giveUpMs);
            return 1;
        }
        minimalTimes.push_back(base->seconds);
        firstWindowTimes.push_back(ours->firstWindowSeconds);
        launcherTimes.push_back(ours->seconds);
    }
    const double base = median(minimalTimes);
    const double first = median(firstWindowTimes);
    const double ours = median(launcherTimes);
    std::printf("start to window on screen, median of %d rounds:\n", rounds);
    std::printf("  minimal Qt dialog:          %7.1f ms\n", base * 1000);
    // With medians of 100 ms and 120 ms the ratio prints as 1.20. The limits are only printed; the
    // exit code does not depend on them.
    std::printf("  launcher to first window:   %7.1f ms, ratio %.2f (limit 1.20)\n", first * 1000,
                first / base);
    std::printf("  launcher to wizard:         %7.1f ms, ratio %.2f (limit 1.50; update checks "
                "against nginx included)\n",
                ours * 1000, ours / base);

    // Only the memory figures of this run are used; its times stay out of the medians printed
    // above.
    const auto memory = timeToWindow(display, launcher, folder, wizardTitle, true);
    if (!memory)
        return 1;
    std::printf("launcher peak resident memory (VmHWM):\n");
    std::printf("  wizard on screen, before the news browser: %ld KiB\n", memory->peakBeforeKib);
    std::printf("  %d s later, news browser shown:            %ld KiB\n", browserSettleMs / 1000,
                memory->peakAfterKib);
    std::printf("  with the browser's helper processes (RSS): %ld KiB\n", memory->treeAfterKib);
    return 0;
}

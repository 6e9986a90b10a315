#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

// The one way the programs run a long job: the job runs on a worker thread of its own, and
// the window's thread keeps its event loop turning meanwhile, so every window keeps drawing,
// timers and the tray keep working, and the desktop's "are you alive" ping
// (_NET_WM_PING) is answered: a window that stops answering is offered to the player to be
// force-quit, in the middle of an update. What the player types or clicks during the job is
// dropped, so nothing goes on until the job has ended. What the job shows while it goes on
// (texts, bars) goes through a ProgressSink (platform/ui/ProgressSink.h), which never holds
// the job up; what needs the window's answer (a message box) or a window made goes through
// onWindowThread.
class JobHost {
public:
    // Runs `job` and returns its result once it has ended. A job that throws ends with
    // `failed`, and `what` (when given) receives the exception's text.
    static int run(const std::function<int()>& job, int failed, std::string* what = nullptr);

    // Runs `call` on the window's thread and returns when it has run: at once when called
    // there, otherwise by handing it over and waiting; calls handed over run in order.
    static void onWindowThread(const std::function<void()>& call);
};

// A job whose window stays usable while it runs, for a program whose window is the job's
// own (the Patcher: its Quit button works throughout). It starts at once on a worker thread;
// the caller's event loop goes on, and `done` runs there with the job's result (`failed`
// when the job threw). The job learns from its stop token that it is to end (requestStop,
// or the job's destruction); destroying it asks the job to stop and waits for it.
class BackgroundJob {
public:
    BackgroundJob(std::function<int(std::stop_token)> job, std::function<void(int)> done,
                  int failed);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    bool finished() const { return m_finished.load(); }
    // Asks the job to end; returns at once. Stop callbacks the job registered run here.
    void requestStop() { m_thread.request_stop(); }

private:
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;
};

#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

// The calls worker threads hand to the window's thread, run there in the order handed over.
// Only a wake-up travels through Qt's event queue; the calls themselves, and what they
// carry, pass through a lock of our own, so the hand-over is plain to any checker of the
// program's threads, Qt's libraries being built without one.
class WindowCalls : public QObject {
    Q_OBJECT

public:
    // The one object of the process, living on the application's thread; made when the
    // application object is.
    static WindowCalls& instance();
    static void create();

    // Runs `call` on the window's thread and returns when it has run; what it throws is
    // thrown here.
    void runAndWait(const std::function<void()>& call);
    // Hands `call` over and returns at once.
    void post(std::function<void()> call);

private:
    struct Done {
        bool ran = false;
        std::exception_ptr error;
    };
    struct Pending {
        std::function<void()> call;
        Done* done = nullptr; // the waiting caller's, or null
    };

    WindowCalls() = default;
    void hand(Pending pending);
    Q_INVOKABLE void runPending();

    std::mutex m_mutex;
    std::condition_variable m_ran;
    std::deque<Pending> m_pending;
};

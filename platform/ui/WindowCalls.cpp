#include "platform/ui/WindowCalls.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {

std::atomic<WindowCalls*> g_calls{nullptr};

} // namespace

// Made on the application's thread as each application object is made, before any worker can
// ask for it: a worker that made it would hand Qt an object it wrote without a lock.
// Never destroyed: worker threads may still hand over calls while the program ends.
void WindowCalls::create() {
    if (!g_calls.load())
        g_calls.store(new WindowCalls);
}

namespace {

void createWindowCalls() {
    WindowCalls::create();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(createWindowCalls)

WindowCalls& WindowCalls::instance() {
    return *g_calls.load();
}

void WindowCalls::runAndWait(const std::function<void()>& call) {
    Done done;
    hand(Pending{[&call] { call(); }, &done});
    std::unique_lock lock(m_mutex);
    m_ran.wait(lock, [&done] { return done.ran; });
    if (done.error)
        std::rethrow_exception(done.error);
}

void WindowCalls::post(std::function<void()> call) {
    hand(Pending{std::move(call), nullptr});
}

void WindowCalls::hand(Pending pending) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(pending));
    }
    QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
}

void WindowCalls::runPending() {
    for (;;) {
        Pending pending;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty())
                return;
            pending = std::move(m_pending.front());
            m_pending.pop_front();
        }
        std::exception_ptr error;
        try {
            pending.call();
        } catch (...) {
            // Nothing may leave a Qt slot: a waiting caller gets it back, a posted call
            // that throws has nobody to tell.
            error = std::current_exception();
        }
        if (pending.done) {
            std::lock_guard lock(m_mutex);
            pending.done->ran = true;
            // Moved, not copied: the waiting caller holds the only reference, so the exception
            // is freed on its thread once it has been handled there.
            pending.done->error = std::move(error);
            m_ran.notify_all();
        }
    }
}

#include "platform/ui/JobHost.h"

#include "platform/ui/WindowCalls.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <exception>
#include <thread>

namespace {

// A message box the job asked for takes input as usual.
bool belongsToModalWindow(QObject* watched) {
    QWidget* modal = QApplication::activeModalWidget();
    auto* widget = qobject_cast<QWidget*>(watched);
    return modal && widget && widget->window() == modal;
}

// Drops the player's input to every other window while a job runs. Input is dropped rather
// than held back: a click on Next during the update must not act once the update has ended.
class InputBlocker : public QObject {
public:
    InputBlocker() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputBlocker() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (belongsToModalWindow(watched))
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        case QEvent::Close:
            // The window stays; the desktop's close button waits for the job too.
            event->ignore();
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

// No exception leaves a thread's entry: it ends the job as a failure.
int runCaught(const std::function<int()>& job, int failed, std::string* what) {
    try {
        return job();
    } catch (const std::exception& e) {
        if (what)
            *what = e.what();
    } catch (...) {
        if (what)
            *what = "unknown exception";
    }
    return failed;
}

} // namespace

int JobHost::run(const std::function<int()>& job, int failed, std::string* what) {
    QEventLoop loop;
    int result = failed;
    InputBlocker blocker;
    std::thread worker([&] {
        result = runCaught(job, failed, what);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return result;
}

void JobHost::onWindowThread(const std::function<void()>& call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        call();
        return;
    }
    WindowCalls::instance().runAndWait(call);
}

BackgroundJob::BackgroundJob(std::function<int(std::stop_token)> job, std::function<void(int)> done,
                             int failed)
    : m_thread([this, job = std::move(job), done = std::move(done), failed](std::stop_token stop) {
          const int result = runCaught([&] { return job(stop); }, failed, nullptr);
          m_finished.store(true);
          WindowCalls::instance().post([done, result] { done(result); });
      }) {}

BackgroundJob::~BackgroundJob() = default;

/*
 * Merges bursts of changes into single draws: the first change wakes the window's thread, and
 * later ones join the draw already coming.
 */
#include "platform/ui/ProgressSink.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

bool ProgressSinkBase::markChanged() {
    m_changed = true;
    if (m_drawComing)
        return false;
    m_drawComing = true;
    return true;
}

bool ProgressSinkBase::takeChanged() {
    const bool changed = m_changed;
    m_changed = false;
    // Cleared even when nothing changed, or no later change would wake the window.
    m_drawComing = false;
    return changed;
}

void ProgressSinkBase::wakeWindow() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        drawNow();
        return;
    }
    // Called by name: nothing of ours rides in Qt's event, the state stays behind m_mutex.
    QMetaObject::invokeMethod(this, "drawSoon", Qt::QueuedConnection);
}

void ProgressSinkBase::drawSoon() {
    // Destroying this object, the timer's context, cancels the pending draw.
    if (m_pace.count() > 0)
        QTimer::singleShot(m_pace, this, [this] { drawNow(); });
    else
        drawNow();
}

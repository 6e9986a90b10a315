#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

// The part of ProgressSink that needs no knowledge of the state: when to draw.
class ProgressSinkBase : public QObject {
    Q_OBJECT

public:
    // Draws the newest state now when it changed since it was last drawn. Window's thread.
    virtual void drawNow() = 0;

protected:
    explicit ProgressSinkBase(std::chrono::milliseconds pace) : m_pace(pace) {}

    // Called with m_mutex held after a change; true when the window must be woken (no draw
    // is on its way yet).
    bool markChanged();
    // Called with m_mutex held by the draw; true when something changed since the last one.
    bool takeChanged();
    // Wakes the window's thread to draw, or draws at once when called there.
    void wakeWindow();

    std::mutex m_mutex;

private:
    Q_INVOKABLE void drawSoon();

    const std::chrono::milliseconds m_pace;
    bool m_changed = false;
    bool m_drawComing = false;
};

// What a job shows while it runs (texts, bars), from a worker thread to the window: the job
// changes the state and goes on at once, however slowly the screen is repainted; the window
// draws only the newest state, when it gets to it, at most once per `pace`. A state the job
// replaced before the window came to it is never drawn. Lives on the window's thread, and is
// destroyed there after the job has ended; a draw still on its way then never happens.
template <typename State> class ProgressSink : public ProgressSinkBase {
public:
    explicit ProgressSink(std::function<void(const State&)> draw,
                          std::chrono::milliseconds pace = std::chrono::milliseconds(0))
        : ProgressSinkBase(pace), m_draw(std::move(draw)) {}

    // Changes the state with `change(State&)`, which returns whether it changed anything.
    // Any thread; never waits for the window.
    template <typename Change> void update(Change&& change) {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (!change(m_state))
                return;
            wake = markChanged();
        }
        if (wake)
            wakeWindow();
    }

    void drawNow() override {
        State newest;
        {
            std::lock_guard lock(m_mutex);
            if (!takeChanged())
                return;
            newest = m_state;
        }
        m_draw(newest);
    }

private:
    const std::function<void(const State&)> m_draw;
    State m_state{};
};

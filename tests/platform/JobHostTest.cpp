// The long-job host: what a job hands to the window's thread, with a real event loop and real
// worker threads.
#include "platform/ui/JobHost.h"
#include "platform/ui/ProgressSink.h"
#include "tests/platform/PlatformTestHelpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Makes the test's own thread the window's thread by creating the QApplication on it. No event
// loop runs by itself, so nothing handed over is done until a test turns the loop.
class JobHostTest : public ::testing::Test {
protected:
    // Lets the window's thread do what was handed to it, for up to `limit`, until `done`.
    template <typename Done> static void turnEventLoopUntil(Done done, int limitMs = 5000) {
        // Gives up at the limit without reporting it, so a broken hand-over ends in a failed check
        // rather than a hang. Callers must check the outcome themselves.
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Member order matters: the platform variable must be set before QApplication starts, and
    // QApplication keeps referring to argc and argv, so they must be built before it and outlive
    // it.
    ScopedEnvironment m_platform{"QT_QPA_PLATFORM", environmentOr("QT_QPA_PLATFORM", "offscreen")};
    int m_argc = 1;
    char m_name[16] = "platform_tests";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_app{m_argc, m_argv};
};

struct Progress {
    std::string line;
    int percent = 0;
};

TEST_F(JobHostTest, ASinkNeverHoldsTheJobUpAndDrawsOnlyTheNewestState) {
    // Filled by the draw callback on the window's thread, hence no lock.
    std::vector<std::string> drawn;
    std::vector<bool> onWindowThread;
    ProgressSink<Progress> sink([&](const Progress& progress) {
        drawn.push_back(progress.line + " " + std::to_string(progress.percent));
        onWindowThread.push_back(QThread::currentThread() == m_app.thread());
    });

    // The window's thread turns no event loop while the job runs: a job that waited for it
    // would never end.
    std::thread job([&] {
        for (int i = 1; i <= 100000; ++i)
            sink.update([i](Progress& progress) {
                progress.line = "step " + std::to_string(i);
                progress.percent = i / 1000;
                return true;
            });
    });
    // The join comes before any turn of the event loop, so an empty list proves that update
    // neither waited for the window nor drew on the job's thread.
    job.join();
    EXPECT_TRUE(drawn.empty());

    turnEventLoopUntil([&] { return !drawn.empty(); });
    // The 100000 updates collapse into one draw of the last state; its percent is 100000 / 1000 =
    // 100.
    EXPECT_EQ(drawn, std::vector<std::string>{"step 100000 100"});
    EXPECT_EQ(onWindowThread, std::vector<bool>{true});

    // An update that changes nothing draws nothing; drawNow draws only what is new.
    sink.update([](Progress&) { return false; });
    QCoreApplication::processEvents();
    // Nothing is new since the last draw, so neither the event loop nor this explicit call may add
    // to the count of one.
    sink.drawNow();
    EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(JobHostTest, APacedSinkDrawsAtMostOncePerPace) {
    int draws = 0;
    Progress last;
    ProgressSink<Progress> sink(
        [&](const Progress& progress) {
            ++draws;
            last = progress;
        },
        std::chrono::milliseconds(50));
    // Atomic because the job's thread sets it while the window's thread polls it. The counter and
    // the last state need no such care, as draws happen on the window's thread.
    std::atomic<bool> ended{false};
    std::thread job([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (int i = 1; std::chrono::steady_clock::now() < end; ++i)
            sink.update([i](Progress& progress) {
                progress.percent = i;
                return true;
            });
        // Comes right behind a burst of updates, so it can fall inside a pace that has already had
        // its draw. Pacing may delay this final state but must not lose it.
        sink.update([](Progress& progress) {
            progress.line = "done";
            return true;
        });
        ended = true;
    });
    QElapsedTimer clock;
    clock.start();
    turnEventLoopUntil([&] { return ended.load() && last.line == "done"; });
    const qint64 elapsedMs = clock.elapsed();
    job.join();
    EXPECT_EQ(last.line, "done");
    // Over 300 ms this allows 300 / 50 + 2 = 8 draws. Using the measured time keeps the bound
    // valid on a slow machine, and the extra 2 leave room for the draws at both ends.
    EXPECT_LE(draws, elapsedMs / 50 + 2) << "draws are paced, not one per update";
}

TEST_F(JobHostTest, ADrawOnItsWayWhenTheSinkGoesIsDropped) {
    int draws = 0;
    auto sink = std::make_unique<ProgressSink<Progress>>([&](const Progress&) { ++draws; });
    // Joined at once, so the update is complete while its draw still waits in the event queue.
    std::thread([&] { sink->update([](Progress&) { return true; }); }).join();
    // The sink must go before the queue is worked off; a draw that still ran would use a destroyed
    // sink.
    sink.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(draws, 0);
}

TEST_F(JobHostTest, CallsHandedToTheWindowRunThereInOrderAndPassBackTheirFailure) {
    std::vector<int> order;
    bool allOnWindowThread = true;
    std::string failure;
    // This call occupies the window's thread until the job ends, so it has to serve the
    // handed-over calls meanwhile, or the job would wait forever.
    const int result = JobHost::run(
        [&] {
            for (int i = 0; i < 3; ++i)
                JobHost::onWindowThread([&, i] {
                    order.push_back(i);
                    allOnWindowThread &= QThread::currentThread() == m_app.thread();
                });
            try {
                // Thrown on the window's thread but caught in the job, which works only because
                // the call waits for its outcome.
                JobHost::onWindowThread([] { throw std::runtime_error("box failed"); });
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            return 7;
        },
        -1);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnWindowThread);
    EXPECT_EQ(failure, "box failed");

    std::string what;
    // When the job itself throws, run returns the fallback -1 and stores the message in `what`
    // instead of letting the exception out.
    EXPECT_EQ(JobHost::run([]() -> int { throw std::runtime_error("job failed"); }, -1, &what), -1);
    EXPECT_EQ(what, "job failed");
}

TEST_F(JobHostTest, ABackgroundJobLearnsOfItsStopAndReportsItsEndOnTheWindowThread) {
    std::optional<int> done;
    bool doneOnWindowThread = false;
    // Waiting for this flag makes sure the stop request reaches a job already in its loop, so the
    // check that it is not finished means something.
    std::atomic<bool> started{false};
    BackgroundJob job(
        [&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 3;
        },
        [&](int result) {
            done = result;
            doneOnWindowThread = QThread::currentThread() == m_app.thread();
        },
        -1);
    turnEventLoopUntil([&] { return started.load(); });
    EXPECT_FALSE(job.finished());
    job.requestStop();
    turnEventLoopUntil([&] { return done.has_value(); });
    EXPECT_TRUE(job.finished());
    // The job's own 3 arrives, not the fallback -1: a requested stop still counts as a normal end.
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(doneOnWindowThread);
}

} // namespace

/*
 * Checks which answer a message box call gives in three settings: answered by the
 * ORBEN_AUTO_ANSWER variable, called without any application, and shown as a real Qt box. The real
 * boxes open on an application that each test creates for itself, and a timer presses a button
 * while the call blocks. Calls that must show no box are checked by the line they write to
 * standard error instead. The calls from worker threads differ on purpose: an automatic answer
 * must come without the event loop, while a real box needs it turning.
 */
#include "platform/ui/MessageBox.h"

#include "tests/platform/PlatformTestHelpers.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A QApplication on the offscreen platform for the length of one test.
class OffscreenApplication {
public:
    // Created in the body, when all members are initialised, so the platform variable is already
    // set as Qt starts.
    OffscreenApplication() { m_app = std::make_unique<QApplication>(m_argc, m_argv); }

private:
    ScopedEnvironment m_platform{"QT_QPA_PLATFORM", environmentOr("QT_QPA_PLATFORM", "offscreen")};
    int m_argc = 1;
    char m_name[16] = "platform_tests";
    char* m_argv[2] = {m_name, nullptr};
    // Declared last and so destroyed first, while argc and argv, which QApplication refers to,
    // still exist.
    std::unique_ptr<QApplication> m_app;
};

// Presses `button` on the next message box that opens, and remembers what the box showed.
class BoxPresser {
public:
    // Showing a box blocks its caller in a nested event loop, so the press has to come from a
    // timer. Create the presser before the call, on the application's thread. The button must be
    // one the box offers, because QMessageBox::button returns null for any other.
    explicit BoxPresser(QMessageBox::StandardButton button) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, button] {
            // Null until a box is open; the tick then does nothing and the next one looks again.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Everything is copied before the click, since the click closes the box and lets the
            // blocked call go on.
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            textFormat = box->textFormat();
            box->button(button)->click();
        });
        m_timer.start(10);
    }

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat textFormat = Qt::AutoText;

private:
    QTimer m_timer;
};

} // namespace

TEST(MessageBoxAutoAnswer, AnswersWithTheOfferedButtonOrTheFirstOne) {
    using B = MessageBoxButtons;
    using A = MessageBoxAnswer;
    // Case does not matter in the value. An answer the box does not offer falls back to the first
    // button, not the most cautious one: "cancel" on a Yes/No box gives Yes.
    const struct {
        const char* value;
        B buttons;
        A answer;
    } cases[] = {
        {"ok", B::Ok, A::Ok},
        {"ok", B::OkCancel, A::Ok},
        {"cancel", B::OkCancel, A::Cancel},
        {"yes", B::YesNo, A::Yes},
        {"no", B::YesNo, A::No},
        {"cancel", B::YesNoCancel, A::Cancel},
        {"NO", B::YesNoCancel, A::No},
        {"no", B::Ok, A::Ok},
        {"cancel", B::Ok, A::Ok},
        {"cancel", B::YesNo, A::Yes},
        {"ok", B::YesNoCancel, A::Yes},
        {"yes", B::OkCancel, A::Ok},
    };
    for (const auto& c : cases) {
        ScopedEnvironment answer("ORBEN_AUTO_ANSWER", c.value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(messageBoxAutoAnswer("错误", "text", c.buttons), c.answer) << c.value;
        // The text goes to standard error as "caption: text", so an unattended run still leaves a
        // trace of the question.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "错误: text\n");
    }
}

TEST(MessageBoxAutoAnswer, UnsetOrUnknownLeavesTheBoxToTheCaller) {
    // Covers unset, unknown and empty. All three give no answer and write no line, leaving the
    // caller free to show the box.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("maybe"),
          std::optional<std::string>("")}) {
        ScopedEnvironment answer("ORBEN_AUTO_ANSWER", value);
        testing::internal::CaptureStderr();
        EXPECT_EQ(messageBoxAutoAnswer("c", "t", MessageBoxButtons::YesNo), std::nullopt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST(ShowMessageBox, WithoutAnApplicationWritesTheLineAndTakesTheFirstButton) {
    // A precondition: an application left over from another test would make the calls below open
    // real boxes and block.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    ScopedEnvironment answer("ORBEN_AUTO_ANSWER", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_EQ(showMessageBox(nullptr, "本程序已有一个副本在运行", "提示"), MessageBoxAnswer::Ok);
    EXPECT_EQ(showMessageBox(nullptr, "move?", "提示", MessageBoxButtons::YesNo),
              MessageBoxAnswer::Yes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "提示: 本程序已有一个副本在运行\n提示: move?\n");
}

TEST(ShowMessageBox, AutoAnswerShowsNoBox) {
    OffscreenApplication app;
    ScopedEnvironment answer("ORBEN_AUTO_ANSWER", "no");
    testing::internal::CaptureStderr();
    EXPECT_EQ(showMessageBox(nullptr, "text", "caption", MessageBoxButtons::YesNo),
              MessageBoxAnswer::No);
    // Ok is not among the buttons of a Yes/No/Cancel box, so a result that was never assigned
    // would show.
    MessageBoxAnswer fromWorker = MessageBoxAnswer::Ok;
    std::thread worker([&] {
        fromWorker = showMessageBox(nullptr, "worker", "caption", MessageBoxButtons::YesNoCancel);
    });
    // The event loop does not turn during this join. If the automatic answer were handed to the
    // application's thread, both threads would wait for each other.
    worker.join();
    EXPECT_EQ(fromWorker, MessageBoxAnswer::No);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\ncaption: worker\n");
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST(ShowMessageBox, ShowsTheBoxWithItsButtonsIconAndPlainText) {
    OffscreenApplication app;
    ScopedEnvironment answer("ORBEN_AUTO_ANSWER", std::nullopt);
    // Two rows press a button other than the first, Cancel and No, which shows that the answer
    // comes from the press and not from a default. `shown` is the exact set of buttons, so an
    // extra one fails as well.
    const struct {
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
        QMessageBox::StandardButton press;
        QMessageBox::StandardButtons shown;
        QMessageBox::Icon shownIcon;
        MessageBoxAnswer answer;
    } cases[] = {
        {MessageBoxButtons::Ok, MessageBoxIcon::Error, QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::Critical, MessageBoxAnswer::Ok},
        {MessageBoxButtons::OkCancel, MessageBoxIcon::Warning, QMessageBox::Cancel,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning, MessageBoxAnswer::Cancel},
        {MessageBoxButtons::YesNo, MessageBoxIcon::Question, QMessageBox::No,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, MessageBoxAnswer::No},
        {MessageBoxButtons::YesNoCancel, MessageBoxIcon::Information, QMessageBox::Yes,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Information,
         MessageBoxAnswer::Yes},
        {MessageBoxButtons::Ok, MessageBoxIcon::None, QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::NoIcon, MessageBoxAnswer::Ok},
    };
    for (const auto& c : cases) {
        // A new presser for each row, so nothing remembered from the row before can satisfy a
        // check.
        BoxPresser presser(c.press);
        EXPECT_EQ(showMessageBox(nullptr, "游戏《<b>x</b>》\n第二行", "错误", c.buttons, c.icon),
                  c.answer);
        EXPECT_EQ(presser.title, QString::fromUtf8("错误"));
        EXPECT_EQ(presser.text, QString::fromUtf8("游戏《<b>x</b>》\n第二行"));
        // With automatic detection Qt could take the <b> for markup and hide it; plain text shows
        // a game's name letter by letter.
        EXPECT_EQ(presser.textFormat, Qt::PlainText);
        EXPECT_EQ(presser.buttons, c.shown);
        EXPECT_EQ(presser.icon, c.shownIcon);
    }
}

TEST(ShowMessageBox, FromAWorkerThreadTheBoxOpensOnTheApplicationThread) {
    OffscreenApplication app;
    ScopedEnvironment answer("ORBEN_AUTO_ANSWER", std::nullopt);
    // Lives on this thread, so its timer ticks only while the loop below processes events.
    BoxPresser presser(QMessageBox::Cancel);
    // Set after the answer is stored; being atomic, it lets this thread see the end without a
    // lock.
    std::atomic<bool> done = false;
    MessageBoxAnswer fromWorker = MessageBoxAnswer::Ok;
    std::thread worker([&] {
        fromWorker = showMessageBox(nullptr, "from worker", "提示", MessageBoxButtons::YesNoCancel);
        done = true;
    });
    // Joining straight away would deadlock, because the worker waits for a box that only this
    // thread can open.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(fromWorker, MessageBoxAnswer::Cancel);
    EXPECT_EQ(presser.text, "from worker");
}

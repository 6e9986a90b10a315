/*
 * Drives the Patcher's dialog and its gradient button with Qt events and checks the outcome: exit
 * codes, label texts, bar values and painted pixels. The quit tests queue their clicks before
 * entering the event loop, whose exit code tells which way the dialog ended. The report tests
 * write through the ProgressView interface and then call refreshFromState() themselves to bring
 * the stored reports into the widgets, because no event loop runs there.
 */
#include "common/ProgressView.h"
#include "patcher/ui/CGradientButton.h"
#include "patcher/ui/CPatcher_Main.h"
#include "tests/support/ScopedEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Runs the event loop until something ends it, with a safety net against a hang.
int runEventLoop() {
    // Code 999 matches neither -1 nor 100, the codes the tests expect, so a dialog that hangs
    // fails the comparison after 20 seconds instead of blocking the run.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(999); });
    return QApplication::exec();
}

TEST(PatcherWindow, QuitYesEndsTheLoopWithMinusOne) {
    ScopedEnvironment yes("ORBEN_AUTO_ANSWER", "yes");
    CPatcher_Main dialog;
    dialog.show(); // the update never ends
    // The click has to wait for the loop: QCoreApplication::exit() has no effect before exec()
    // runs, so an exit requested here directly would be lost.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(dialog.findChild<QPushButton*>("quitButton"), Qt::LeftButton);
    });
    EXPECT_EQ(runEventLoop(), -1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(PatcherWindow, QuitNoLetsTheUpdateFinish) {
    ScopedEnvironment no("ORBEN_AUTO_ANSWER", "no");
    CPatcher_Main dialog;
    dialog.show();
    QTimer::singleShot(0, [&] {
        // With the answer "no", the button, Escape and the close event must each leave the window
        // open. finishWith(100) then ends the loop, so a result of -1 would mean that one of the
        // refused quits went through.
        QTest::mouseClick(dialog.findChild<QPushButton*>("quitButton"), Qt::LeftButton);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close(); // the title bar's close button: the same question
        EXPECT_TRUE(dialog.isVisible());
        dialog.finishWith(100);
    });
    EXPECT_EQ(runEventLoop(), 100);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(PatcherWindow, ShowsTheLatestReportsFromTheWorker) {
    CPatcher_Main dialog;
    auto* status = dialog.findChild<QLabel*>("statusLine");
    auto* line = dialog.findChild<QLabel*>("downloadLine");
    auto* overall = dialog.findChild<QProgressBar*>("overallBar");
    auto* bar = dialog.findChild<QProgressBar*>("downloadBar");
    ASSERT_TRUE(status && line && overall && bar);
    EXPECT_EQ(status->text().toStdString(), "正在更新中……");
    EXPECT_EQ(line->text().toStdString(), "等待下载……");

    std::thread worker([&] {
        ProgressView& display = dialog;
        for (int i = 0; i <= 100000; ++i) {
            display.setLine(ProgressView::Line::Detail,
                            "正在下载文件a.bin： " + std::to_string(i) + " / 100000");
            display.setBar(ProgressView::Bar::Detail, i / 1000);
        }
        display.setLine(ProgressView::Line::Status, "正在更新文件a.bin……");
        display.setBar(ProgressView::Bar::Overall, 40);
    });
    // The join comes before the refresh, otherwise an earlier report could be shown. The last
    // value of each line and bar is what counts: 100000 / 1000 = 100 for the detail bar.
    worker.join();
    dialog.refreshFromState();
    EXPECT_EQ(status->text().toStdString(), "正在更新文件a.bin……");
    EXPECT_EQ(line->text().toStdString(), "正在下载文件a.bin： 100000 / 100000");
    EXPECT_EQ(overall->value(), 40);
    EXPECT_EQ(bar->value(), 100);
}

// A player sees every figure of a long line: only the file name gives way.
TEST(PatcherWindow, ALongDownloadLineShortensTheNameNotTheFigures) {
    CPatcher_Main dialog;
    auto* line = dialog.findChild<QLabel*>("downloadLine");
    auto* status = dialog.findChild<QLabel*>("statusLine");
    ASSERT_TRUE(line && status);
    const std::string name = "AnimeInfo_Lux_001_with_a_rather_long_name.bin";
    const std::string figures = "： 1343488 / 600000, 223%";
    ProgressView& display = dialog;
    // The name is passed a second time on its own, which tells the view what part of the text it
    // may shorten.
    display.setLineWithName(ProgressView::Line::Detail, "正在下载文件" + name + figures, name);
    display.setLineWithName(ProgressView::Line::Status, "正在更新文件" + name + "……", name);
    dialog.refreshFromState();

    for (QLabel* label : {line, status}) {
        const QString shown = label->text();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width())
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(
            shown.startsWith(QString::fromUtf8(label == line ? "正在下载文件A" : "正在更新文件A")))
            << shown.toStdString();
    }
    EXPECT_TRUE(line->text().endsWith(QString::fromUtf8(figures)));
    EXPECT_TRUE(status->text().endsWith(QString::fromUtf8("……")));
}

TEST(PatcherWindow, PaintsWhiteWithABandFromRow295) {
    CPatcher_Main dialog;
    const QImage image = dialog.grab().toImage();
    ASSERT_GT(image.height(), 296);
    EXPECT_EQ(image.pixelColor(image.width() - 2, 2), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(image.width() - 2, 294), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(image.width() - 2, 295), QColor(222, 223, 231));
}

TEST(GradientButton, ColoursAndRows) {
    EXPECT_EQ(CGradientButton::stepColour(0, false, false), QColor(255, 255, 255));
    EXPECT_EQ(CGradientButton::stepColour(63, false, false), QColor(234, 234, 243));
    EXPECT_EQ(CGradientButton::stepColour(63, false, true), QColor(234, 234, 240));
    EXPECT_EQ(CGradientButton::stepColour(63, true, false), QColor(240, 240, 243));
    EXPECT_EQ(CGradientButton::stepColour(63, true, true), QColor(240, 240, 234));
    // The expected steps fit row x 63 / height, cut to a whole number: 10 x 63 / 20 = 31.5 gives
    // 31 and 19 x 63 / 20 = 59.85 gives 59. A row below the button is held at the last step, 63.
    EXPECT_EQ(CGradientButton::stepForRow(0, 20), 0);
    EXPECT_EQ(CGradientButton::stepForRow(10, 20), 31);
    EXPECT_EQ(CGradientButton::stepForRow(19, 20), 59);
    EXPECT_EQ(CGradientButton::stepForRow(200, 20), 63);

    CGradientButton button(QString::fromUtf8("退出"));
    button.resize(80, 24);
    const QImage plain = button.grab().toImage();
    EXPECT_EQ(plain.pixelColor(40, 2), QColor(255, 255, 255));
    // No pointer is involved: sendEvent() returns once the button has handled the event, so
    // isHovered() can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    const QImage hovered = button.grab().toImage();
    EXPECT_EQ(hovered.pixelColor(3, 12), QColor(250, 196, 88)); // the warm left edge
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovered());
}

} // namespace

/*
 * Checks the texts the user interface shows: the standard buttons of a message box after
 * setUpProgramUi, and lines shortened by fitText, measured with real font metrics. Both need a
 * QApplication, of which Qt allows one at a time, so the suite creates it once and the tests share
 * it.
 */
#include "platform/ui/ProgramUi.h"
#include "platform/ui/FitText.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <cstdlib>
#include <memory>

namespace {

class ProgramUi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication picks its platform plugin while it is constructed, so the variable has to
        // be set before.
        s_platform = std::make_unique<ScopedEnvironment>(
            "QT_QPA_PLATFORM", environmentOr("QT_QPA_PLATFORM", "offscreen"));
        s_app = std::make_unique<QApplication>(s_argc, s_argv);
    }
    static void TearDownTestSuite() {
        // Reverse order of the setup: the application ends while its environment is still in
        // place.
        s_app.reset();
        s_platform.reset();
    }

    // QApplication keeps a reference to argc and uses argv as long as it lives, so these must
    // outlast it and cannot be locals of the setup.
    static int s_argc;
    static char s_name[16];
    static char* s_argv[2];
    static std::unique_ptr<ScopedEnvironment> s_platform;
    static std::unique_ptr<QApplication> s_app;
};

int ProgramUi::s_argc = 1;
char ProgramUi::s_name[16] = "platform_tests";
char* ProgramUi::s_argv[2] = {ProgramUi::s_name, nullptr};
std::unique_ptr<ScopedEnvironment> ProgramUi::s_platform;
std::unique_ptr<QApplication> ProgramUi::s_app;

// A Chinese player reads Qt's own buttons in Chinese too.
TEST_F(ProgramUi, StandardButtonsReadInChinese) {
    setUpProgramUi(*s_app);
    QMessageBox box(QMessageBox::Question, "提示", "text",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } cases[] = {{QMessageBox::Yes, "是"},
                 {QMessageBox::No, "否"},
                 {QMessageBox::Ok, "确定"},
                 {QMessageBox::Cancel, "取消"}};
    for (const auto& c : cases) {
        // Only the start is compared, because Qt's translations may add a shortcut after the word,
        // as in "是(&Y)".
        const QString shown = box.button(c.button)->text();
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.text))) << shown.toStdString();
    }
}

TEST_F(ProgramUi, FitTextShortensOnlyTheName) {
    QFont font("MS Shell Dlg");
    // A size in pixels keeps the measured widths independent of the screen's resolution setting.
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString name = "AnimeInfo_Lux_001.bin";
    const QString line =
        QString::fromUtf8("正在下载文件") + name + QString::fromUtf8("： 1343488 / 600000, 223%");
    // Measured with the same metrics fitText gets, so a width of exactly this value must count as
    // enough.
    const int full = metrics.horizontalAdvance(line);
    const QString figures = QString::fromUtf8("： 1343488 / 600000, 223%");
    const QString head = QString::fromUtf8("正在下载文件");

    // Room for everything: unchanged.
    EXPECT_EQ(fitText(line, name, metrics, full), line);
    // Less room: the name gives way, the rest stays whole, the result fits.
    for (const int width : {full - 10, full - 60, metrics.horizontalAdvance(head + figures) + 20}) {
        const QString fitted = fitText(line, name, metrics, width);
        EXPECT_LE(metrics.horizontalAdvance(fitted), width) << width;
        EXPECT_TRUE(fitted.startsWith(head)) << fitted.toStdString();
        EXPECT_TRUE(fitted.endsWith(figures)) << fitted.toStdString();
        // U+2026 is the single ellipsis character, not three dots.
        EXPECT_TRUE(fitted.contains(QChar(0x2026))) << fitted.toStdString();
    }
    // No room even for the figures, or no name given: the end is elided, and it still fits.
    for (const QString& given : {name, QString()}) {
        const QString fitted = fitText(line, given, metrics, 60);
        EXPECT_LE(metrics.horizontalAdvance(fitted), 60);
        EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
    }
}

} // namespace

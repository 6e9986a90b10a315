/*
 * Exercises three small dialogs without a player: the update progress window, the question with
 * its "do not ask again" box, and the about box. Controls are found by object name, so renaming
 * one breaks these tests. Where a dialog runs modally, the clicks are queued before exec() and
 * delivered by its own event loop. The prompt can also be answered through an environment
 * variable, and then it needs no clicks.
 */
#include "launcher/ui/CAboutDlg.h"
#include "launcher/ui/CLauncher_Dlg_Prompt.h"
#include "launcher/ui/CLauncher_Dlg_Update.h"
#include "launcher/ui/DialogFont.h"
#include "platform/ui/DialogUnits.h"
#include "tests/support/ScopedEnvironment.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

TEST(CLauncher_Dlg_Update, TemplateGeometryAndStatusSteps) {
    CLauncher_Dlg_Update dialog;
    const DialogUnits units(dialogFont());
    // Sizes are given in dialog units, which depend on the font, so the expected pixels are
    // computed from the same font the dialog uses.
    EXPECT_EQ(dialog.size(), QSize(units.x(178), units.y(57)));
    auto* text = dialog.findChild<QLabel*>("statusText");
    auto* bar = dialog.findChild<QProgressBar*>("progressBar");
    ASSERT_TRUE(text && bar);
    EXPECT_EQ(text->text(), QString::fromUtf8("程序更新中……"));
    EXPECT_EQ(bar->geometry(), units.rect(7, 26, 164, 14));
    EXPECT_FALSE(bar->accessibleName().isEmpty());

    dialog.show();
    dialog.setStatus(QString::fromUtf8("正在检查更新……"), 30);
    EXPECT_EQ(text->text(), QString::fromUtf8("正在检查更新……"));
    EXPECT_EQ(bar->value(), 30);
    dialog.setStatus(QString::fromUtf8("更新完毕，请稍候……"), 100);
    // The dialog's own position has to follow the last status, as the bar does.
    EXPECT_EQ(dialog.position(), 100);
}

// The check box stores its state at each click, even when the prompt is then declined.
TEST(CLauncher_Dlg_Prompt, CheckBoxIsStoredAtOnceEvenWhenDeclined) {
    std::vector<int> stored;
    CLauncher_Dlg_Prompt prompt([&](int value) { stored.push_back(value); });
    auto* box = prompt.findChild<QCheckBox*>("noPromptBox");
    auto* no = prompt.findChild<QPushButton*>("noButton");
    ASSERT_TRUE(box && no);
    bool accepted = true;
    // exec() does not return until the dialog is closed, so the clicks must be queued beforehand;
    // the zero timer fires once its event loop runs.
    QTimer::singleShot(0, &prompt, [&] {
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(no, Qt::LeftButton);
    });
    accepted = prompt.exec() == QDialog::Accepted;
    EXPECT_FALSE(accepted);
    // Three clicks store on, off and on again, each at once. The final No undoes none of it, so
    // the box still counts as ticked.
    EXPECT_EQ(stored, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(prompt.noPrompt(), 1);
}

TEST(CLauncher_Dlg_Prompt, AnswersAtOnceUnderAutoAnswer) {
    const struct {
        const char* answer;
        bool accepted;
    } cases[] = {{"yes", true}, {"ok", true}, {"no", false}};
    for (const auto& c : cases) {
        const ScopedEnvironment answer("ORBEN_AUTO_ANSWER", c.answer);
        CLauncher_Dlg_Prompt prompt([](int) {});
        // Nothing is queued to press a button here, so a prompt that ignored the variable would
        // wait for ever. "ok" counts as agreement like "yes".
        EXPECT_EQ(prompt.ask(), c.accepted) << c.answer;
    }
}

TEST(CAboutDlg, ShowsNameVersionAndClosesWithOk) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QString::fromUtf8("关于“Tenlo”游戏平台"));
    auto* version = about.findChild<QLabel*>("versionText");
    auto* ok = about.findChild<QPushButton*>("okButton");
    ASSERT_TRUE(version && ok);
    EXPECT_EQ(version->text(), QString::fromUtf8("“Tenlo”游戏平台 版本：V 1.1"));
    // Queued for the event loop of exec(), which would otherwise never end.
    QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
}

} // namespace

// The agreement dialog: two pages, accepted only on the second.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <map>

#include "launcher/ui/dlgLicense.h"
#include "platform/Gbk.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

// Gives the dialog its pages as GBK bytes, the encoding it decodes from. An unknown resource
// number yields an empty string and no error.
std::string fakePage(int resource) {
    const std::map<int, std::string> pages = {{283, utf8ToGbk("第一页：使用条款")},
                                              {285, utf8ToGbk("第二页：行为守则")}};
    const auto page = pages.find(resource);
    return page == pages.end() ? std::string() : page->second;
}

void press(dlgLicense& dialog, const char* button) {
    auto* b = dialog.findChild<QPushButton*>(button);
    // ASSERT leaves only this helper, so the calling test goes on after a missing button, with the
    // failure recorded.
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

TEST(LicenseDialog, AcceptingTakesTwoPresses) {
    dlgLicense dialog(1, nullptr, fakePage);
    dialog.show();
    EXPECT_EQ(dialog.PageText(), "第一页：使用条款");
    press(dialog, "agreeButton");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.SecondPageShown());
    EXPECT_EQ(dialog.PageText(), "第二页：行为守则");
    // The first press must only turn the page; a result of Accepted here would let the caller go
    // on with half the text unseen.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    press(dialog, "agreeButton");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(LicenseDialog, DecliningOnEitherPage) {
    // The number of agreeing presses picks the page: 0 declines on the first, 1 on the second.
    for (int presses : {0, 1}) {
        dlgLicense dialog(2, nullptr, fakePage);
        dialog.show();
        for (int i = 0; i < presses; ++i)
            press(dialog, "agreeButton");
        press(dialog, "disagreeButton");
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << presses;
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(LicenseDialog, OtherGamesHaveNoText) {
    dlgLicense dialog(3, nullptr, fakePage);
    EXPECT_EQ(dialog.PageText(), QString());
}

TEST(LicenseDialog, EmbeddedTextsAreShownInChinese) {
    // Without a page function the dialog reads its built-in texts.
    dlgLicense dialog(2);
    const QString first = dialog.PageText();
    EXPECT_GT(first.size(), 100);
    // The limit is in encoded bytes, and GBK takes two for a Chinese character, so the QString's
    // length would not show it.
    EXPECT_LT(utf8ToGbk(first.toStdString()).size(), 10240u);
    // U+FFFD is what a decoder puts in place of bytes it cannot read.
    EXPECT_FALSE(first.contains(QChar(0xFFFD)));
}

TEST(LicenseDialog, AutomatedRunsAnswerWithoutShowing) {
    // Only "yes" accepts; "cancel" declines just as "no" does.
    for (const auto& [answer, accepted] :
         {std::pair<const char*, bool>{"no", false}, {"yes", true}, {"cancel", false}}) {
        const ScopedEnvironment automated("ORBEN_AUTO_ANSWER", answer);
        dlgLicense dialog(1, nullptr, fakePage);
        EXPECT_EQ(dialog.Ask(), accepted) << answer;
        EXPECT_FALSE(dialog.isVisible());
    }
}

} // namespace

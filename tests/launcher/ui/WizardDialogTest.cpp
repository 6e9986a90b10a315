/*
 * Drives the launcher's main window through its steps: choosing a game, choosing a region, then
 * logging in. The fixture fills a LauncherCore with two games and two regions, puts their files in
 * a temporary folder and replaces message boxes, folder choice and program end with recorders.
 * Tests may change that state until their first call of wizard(), which builds the window; after
 * that they click controls by name and look at the step, the list, the stored settings and the
 * recorded boxes. Later tests start a real browser process, two of them with a local nginx, and
 * wait for its results.
 */
#include "launcher/core/LauncherCore.h"
#include "launcher/ui/CBalloonTip.h"
#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CExplorer1.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/CSkinListBox.h"
#include "launcher/ui/DialogFont.h"
#include "launcher/ui/LauncherPictures.h"
#include "platform/ui/DialogUnits.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace Pic = LauncherPictures;

// The member order matters: the temporary folder comes first because the environment, the core and
// the game folders all use its path, and the environment is set before the core is constructed.
class WizardDialog : public ::testing::Test {
protected:
    WizardDialog()
        : m_config("XDG_CONFIG_HOME", (m_dir / "config").string()),
          m_answer("ORBEN_AUTO_ANSWER", "yes"), m_core((m_dir / "Marvosa.ini").string()) {
        // Remembered before the change below, because the current folder belongs to the whole
        // process and not to one test.
        m_oldFolder = fs::current_path();
        fs::current_path(m_dir.path()); // the log is written to the current folder

        LauncherState& state = m_core.state();
        addRegion("华东一区");
        addRegion("华北二区");
        addGame("星辰传说", "11111", 1, {"华东一区", "华北二区"}, 100);
        addGame("幻境", "10111", 2, {"华东一区", "华北二区"}, 100);
        state.catalogue.newsUrl = "http://127.0.0.1:9/news/index.html";
    }

    ~WizardDialog() override {
        // The wizard keeps working on the core and the prompt, so it goes first, while the current
        // folder is still the temporary one and anything it logs on closing lands there.
        m_wizard.reset();
        // The process must leave the temporary folder before that folder is removed with the other
        // members.
        fs::current_path(m_oldFolder);
    }

    // Takes the next free slot and raises the count with it. Games refer to a region by this name,
    // so it must match the names passed to addGame.
    void addRegion(const std::string& name) {
        LauncherState& state = m_core.state();
        RegionInfo& region =
            state.catalogue.regions[static_cast<size_t>(state.catalogue.regionCount++)];
        region.Name = name;
        region.PIP = "127.0.0.1";
        region.PPort = "18093";
    }

    // A game installed in a folder of its own whose patcher ends with `patcherExit`.
    void addGame(const std::string& name, const std::string& stages, int code,
                 const std::vector<std::string>& regions, int patcherExit) {
        LauncherState& state = m_core.state();
        // The same index is used for the install path below: the two arrays belong together entry
        // by entry.
        const int index = state.catalogue.gameCount++;
        GameInfo& game = state.catalogue.games[static_cast<size_t>(index)];
        game.Name = name;
        // One digit per step, where 0 leaves the step out: "11111" shows the region step and
        // "10111" skips it.
        game.Stages = stages;
        game.Code = std::to_string(code);
        game.codeValue = code;
        game.PatchEXE = "patch.sh";
        game.EXE = "game.exe";
        // This file is how the game is recognised in a folder the player picks.
        game.SpeFile = "game" + std::to_string(code) + ".dat";
        game.RegKey = "Software\\Tenlo\\Game" + std::to_string(code);
        game.RegValue = "Path";
        for (const std::string& region : regions)
            game.regionNames[static_cast<size_t>(game.regionNameCount++)] = region;
        const fs::path folder = m_dir / ("game" + std::to_string(code));
        fs::create_directories(folder);
        // The tests use 100 for a patcher that lets the launcher go on and 101 for one that ends
        // it.
        setPatcherExit(folder, patcherExit);
        game.installed = true;
        state.installed.installPaths[static_cast<size_t>(index)] = folder.string();
    }

    static void setPatcherExit(const fs::path& folder, int code) {
        writeFile(folder / "patch.sh", "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        // writeFile alone need not make the script executable, and without that right it could not
        // be started as a patcher.
        fs::permissions(folder / "patch.sh", fs::perms::owner_all);
    }

    // Builds the window at the first call, not in the constructor, so a test can still change the
    // core's state before the game list is filled. Later calls return the same window and fill
    // nothing again.
    CLauncher_Dlg_Main& wizard() {
        if (!m_wizard) {
            WizardActions actions;
            // Ending the launcher and quitting are only counted here; the real actions would take
            // the test program down with them.
            actions.endLauncher = [this](int code) { m_ended.push_back(code); };
            actions.quit = [this] { ++m_quits; };
            // Read at the moment of the call, so a test sets m_folderChoice just before it clicks.
            // An empty string means the player cancelled.
            actions.chooseFolder = [this] { return QString::fromStdString(m_folderChoice); };
            m_wizard = std::make_unique<CLauncher_Dlg_Main>(m_core, m_prompt, std::move(actions));
            m_core.FillGameList(*m_wizard);
        }
        return *m_wizard;
    }

    template <typename T> T* child(const char* name) {
        T* widget = wizard().findChild<T*>(name);
        // ASSERT cannot be used in a function that returns a value, so a wrong name is reported
        // here, before the caller uses the null pointer.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    CSkinListBox* list() { return child<CSkinListBox>("gameList"); }
    void click(const char* name) { QTest::mouseClick(child<CBmpButton>(name), Qt::LeftButton); }
    void select(int row) { list()->setCurrentRow(row); }
    QString title() { return child<QLabel>("stepTitle")->text(); }
    std::vector<std::string> listTexts() {
        std::vector<std::string> texts;
        for (int i = 0; i < list()->count(); ++i)
            texts.push_back(list()->item(i)->text().toStdString());
        return texts;
    }
    // The whole text must match, in the form "title: message".
    bool saw(const std::string& box) const {
        return std::find(m_prompt.boxes.begin(), m_prompt.boxes.end(), box) != m_prompt.boxes.end();
    }
    // -99 stands for a setting that was never stored, which a stored 0 could not be told apart
    // from otherwise.
    int setting(const char* key) { return m_core.settings().get(key, -99); }

    TempDir m_dir;
    fs::path m_oldFolder;
    ScopedEnvironment m_config;
    ScopedEnvironment m_answer;
    LauncherCore m_core;
    RecordingPrompt m_prompt;
    std::vector<int> m_ended;
    int m_quits = 0;
    std::string m_folderChoice;
    std::unique_ptr<CLauncher_Dlg_Main> m_wizard;
};

TEST_F(WizardDialog, LaysOutTheTemplateWithNamedControls) {
    CLauncher_Dlg_Main& dialog = wizard();
    // The positions below are in dialog units and turned into pixels with the dialog's own font,
    // so they hold for whatever size that font has.
    const DialogUnits units(dialogFont());
    EXPECT_EQ(dialog.size(), QSize(units.x(427), units.y(294)));
    const struct {
        const char* name;
        QRect where;
    } controls[] = {
        {"nextButton", units.rect(201, 200, 56, 51)},
        {"exitButton", units.rect(257, 200, 57, 51)},
        {"backButton", units.rect(144, 200, 57, 51)},
        {"stepTitle", units.rect(6, 20, 109, 8)},
        {"gameList", units.rect(7, 31, 130, 67)},
        {"userEdit", units.rect(175, 183, 54, 15)},
        {"passwordEdit", units.rect(267, 183, 54, 15)},
        {"addGameButton", units.rect(315, 204, 103, 16)},
        {"versionText", units.rect(381, 1, 46, 13)},
        {"removeGameButton", units.rect(315, 220, 103, 15)},
        {"keyboardButton", units.rect(332, 182, 24, 19)},
        {"newsBrowser", units.rect(145, 32, 273, 147)},
        {"newsButton", units.rect(315, 235, 103, 16)},
        {"emptyButton", units.rect(406, 185, 12, 11)},
    };
    for (const auto& control : controls) {
        QWidget* widget = dialog.findChild<QWidget*>(control.name);
        ASSERT_NE(widget, nullptr) << control.name;
        EXPECT_EQ(widget->geometry(), control.where) << control.name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr) << control.name;
        // The buttons are pictures, so without an accessible name a screen reader would have
        // nothing to say for them.
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control.name;
    }
    EXPECT_FALSE(child<CBmpButton>("backButton")->isEnabled());
    EXPECT_FALSE(child<CBmpButton>("keyboardButton")->isEnabled());
    // The wizard has not been shown yet, so isVisible() would be false for every control;
    // isHidden() tells whether this one was hidden itself.
    EXPECT_TRUE(child<QLineEdit>("userEdit")->isHidden());
    EXPECT_EQ(child<QLineEdit>("passwordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>("passwordEdit")->maxLength(), 16);
    EXPECT_TRUE(child<CExplorer1>("newsBrowser")->isHidden());
    EXPECT_EQ(title(), QString::fromUtf8("请选择您要进入的游戏："));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"星辰传说", "幻境"}));
    EXPECT_FALSE(list()->itemIcon(0).isNull());
    // No X11 display here, so the hotkey cannot be grabbed and the player is told so.
    EXPECT_FALSE(dialog.hotkeyRegistered());
    EXPECT_TRUE(saw("ORBEN_Launcher: 快截键注册失败，Ctrl + 星号可能无法使用。"));
}

TEST_F(WizardDialog, NextWithoutASelectionAsksForOne) {
    wizard().show();
    click("nextButton");
    EXPECT_TRUE(saw("提示: 请选择一个项后再继续！"));
    // The step must not move when nothing is selected.
    EXPECT_EQ(wizard().steps().step(), 0);
    // The remove button asks the same.
    m_prompt.boxes.clear();
    click("removeGameButton");
    EXPECT_TRUE(saw("提示: 请选择一个项后再继续！"));
}

TEST_F(WizardDialog, GameAndRegionRunThePatcherAndShowTheLoginView) {
    wizard().show();
    select(0);
    click("nextButton");
    EXPECT_EQ(wizard().steps().step(), 1);
    EXPECT_EQ(title(), QString::fromUtf8("请选择您所在的区域："));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"华东一区", "华北二区"}));
    EXPECT_TRUE(child<CBmpButton>("backButton")->isEnabled());
    EXPECT_FALSE(child<CBmpButton>("addGameButton")->isEnabled());
    // Confirming a step stores the choice at once, before the region is known.
    EXPECT_EQ(setting("GameList"), 0);
    EXPECT_EQ(setting("Game"), 0);

    select(1);
    click("nextButton"); // the auto-complete prompt is answered "yes"
    // The patcher has run by now and returned 100, so the launcher goes on instead of ending.
    EXPECT_TRUE(m_ended.empty());
    EXPECT_EQ(wizard().steps().step(), 2);
    EXPECT_EQ(title(), QString::fromUtf8("请输入您的用户名和密码："));
    // In the login step the list is no longer a choice: it sums up the selection and is disabled
    // so that no row can be picked.
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"您现在的选择是：", "游戏：星辰传说",
                                                     "区域：华北二区", "如果不正确请返回上一步"}));
    EXPECT_FALSE(list()->isEnabled());
    EXPECT_TRUE(child<QLineEdit>("userEdit")->isVisible());
    EXPECT_TRUE(child<QLineEdit>("passwordEdit")->isVisible());
    EXPECT_TRUE(child<CBmpButton>("keyboardButton")->isEnabled());
    EXPECT_TRUE(child<CBmpButton>("newsButton")->isEnabled());
    // The button changes its meaning with the step: it adds games at first and creates an account
    // here, so its picture changes too.
    EXPECT_EQ(child<CBmpButton>("addGameButton")->normalBitmap(), Pic::CreateIdNormal);
    EXPECT_EQ(setting("RegionList"), 1);
    EXPECT_EQ(setting("AutoSelect"), 1);
    // This flag is what keeps the patcher from running a second time, as the end of this test
    // checks.
    EXPECT_TRUE(m_core.state().catalogue.games[0].patchedThisRun);
    // The address comes from the chosen region's PIP.
    EXPECT_EQ(m_core.state().choices.patchServerAddress, "127.0.0.1");

    click("backButton");
    EXPECT_EQ(wizard().steps().step(), 1);
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"华东一区", "华北二区"}));
    EXPECT_TRUE(child<QLineEdit>("userEdit")->isHidden());
    click("backButton");
    EXPECT_EQ(wizard().steps().step(), 0);
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"星辰传说", "幻境"}));
    EXPECT_FALSE(child<CBmpButton>("backButton")->isEnabled());
    EXPECT_TRUE(wizard().infoBalloon()->isVisible());
    // The balloon appears on returning to the first step, where the button it points at can be
    // used again.
    EXPECT_EQ(wizard().infoBalloon()->anchor(), child<CBmpButton>("addGameButton"));

    // The patcher runs once per game and run: a second confirmation goes straight on.
    setPatcherExit(m_dir / "game1", 101);
    select(0);
    click("nextButton");
    select(0);
    click("nextButton");
    // The script would now return 101 and end the launcher, so an empty list shows that it was not
    // started again.
    EXPECT_TRUE(m_ended.empty());
    EXPECT_EQ(wizard().steps().step(), 2);
}

TEST_F(WizardDialog, AFailedUpdateEndsTheLauncherThroughItsAction) {
    setPatcherExit(m_dir / "game1", 101);
    wizard().show();
    select(0);
    click("nextButton");
    select(0);
    click("nextButton");
    // The patcher's 101 is not passed on: the launcher ends with its own failure code.
    EXPECT_EQ(m_ended, std::vector<int>{LauncherCore::kExitFailure});
    // Nothing happens after the end: the choice is not remembered, Next does nothing.
    EXPECT_EQ(setting("RegionList"), -99);
    click("nextButton");
    EXPECT_EQ(m_ended.size(), 1u);
}

TEST_F(WizardDialog, NoPromptSkipsTheAutoCompleteQuestion) {
    // Set before wizard() is first called, so the window already starts with it.
    m_core.state().choices.NoPrompt = 1;
    ScopedEnvironment no("ORBEN_AUTO_ANSWER", "yes");
    wizard().show();
    select(0);
    click("nextButton");
    select(0);
    click("nextButton");
    // The automatic "yes" would have stored 1 here, as in the full run above; the missing value
    // shows that the question was not asked at all.
    EXPECT_EQ(setting("AutoSelect"), -99);
}

TEST_F(WizardDialog, AGameWithoutRegionStepSkipsItByNumberOnly) {
    wizard().show();
    select(1); // stages 10111
    click("nextButton");
    // The second digit is 0, so one press leads from step 0 to step 2.
    EXPECT_EQ(wizard().steps().step(), 2);
    // The skip shows no view: the region list stays on screen and no patcher runs.
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"华东一区", "华北二区"}));
    // Title and list still belong to the region step although the step number is 2, so the number
    // alone does not tell what is on screen.
    EXPECT_EQ(title(), QString::fromUtf8("请选择您所在的区域："));
    EXPECT_TRUE(child<CBmpButton>("keyboardButton")->isEnabled());
}

TEST_F(WizardDialog, AddsAGameFromAFolderAndRemovesOne) {
    // A third game, not installed yet, recognised by its file.
    LauncherState& state = m_core.state();
    // addGame marks the game as installed and gives it a path, and both are taken back below to
    // make it one the wizard does not list yet.
    addGame("新游戏", "11100", 3, {"华东一区"}, 100);
    state.catalogue.games[2].installed = false;
    state.installed.installPaths[2].clear();
    const fs::path folder = m_dir / "found";
    fs::create_directories(folder);
    // Only the name counts for recognition here: it equals the game's SpeFile, and the content is
    // a single letter.
    writeFile(folder / "game3.dat", "x");
    m_folderChoice = folder.string();

    wizard().show();
    // The catalogue has three games, but only installed ones are listed.
    EXPECT_EQ(listTexts().size(), 2u);
    click("addGameButton");
    EXPECT_TRUE(saw("成功: 成功填加游戏《新游戏》！"));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"星辰传说", "幻境", "新游戏"}));
    // The window must be usable again once the folder has been dealt with.
    EXPECT_TRUE(wizard().isEnabled());

    // A cancelled folder dialog changes nothing.
    m_prompt.boxes.clear();
    m_folderChoice.clear();
    click("addGameButton");
    // Cancelling is not an error, so not even a message may appear.
    EXPECT_TRUE(m_prompt.boxes.empty());

    // One refusal is queued. It meets the first click, which must leave the list as it is; the
    // second click finds none left and removes the game.
    m_prompt.answers = {MessageBoxAnswer::No};
    select(2);
    click("removeGameButton");
    EXPECT_EQ(listTexts().size(), 3u);
    click("removeGameButton");
    EXPECT_TRUE(saw("成功: 成功移除游戏《新游戏》！"));
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"星辰传说", "幻境"}));
}

TEST_F(WizardDialog, ExitAsksFirst) {
    wizard().show();
    // Two refusals are queued, one for the button and one for Escape. The third request finds none
    // and is confirmed.
    m_prompt.answers = {MessageBoxAnswer::No, MessageBoxAnswer::No};
    click("exitButton");
    EXPECT_TRUE(saw("提示: 您确定要退出吗？"));
    EXPECT_EQ(m_quits, 0);
    EXPECT_TRUE(wizard().isVisible());
    // Escape is the same question.
    QTest::keyClick(&wizard(), Qt::Key_Escape);
    EXPECT_EQ(m_quits, 0);
    click("exitButton");
    EXPECT_EQ(m_quits, 1);
    // Quitting also closes the window, besides calling the action once.
    EXPECT_FALSE(wizard().isVisible());
}

// The offscreen platform has no notification area, as GNOME as Debian installs it: the
// wizard goes to the taskbar, and everything else going to the tray does happens as there.
TEST_F(WizardDialog, MinimisingWithoutANotificationAreaGoesToTheTaskbarAndComesBack) {
    // This only sets the address; the browser process starts after the wizard is shown, hence the
    // wait below.
    wizard().browser()->Navigate(QString::fromStdString(m_core.state().catalogue.newsUrl));
    wizard().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard().browser()->hasBrowser(); }, 5000));
    const qint64 browser = wizard().browser()->browserProcessId();
    ASSERT_GT(browser, 0);
    // The engine's helpers, once it has made them.
    (void)QTest::qWaitFor([&] { return !descendantsOf(browser).empty(); }, 10000);
    // Taken while the browser still runs, because its descendants can no longer be found through
    // it once it has ended. The list may be empty if no helper appeared in time.
    const std::vector<long> helpers = descendantsOf(browser);
    wizard().goToTray(); // as after the game starts
    EXPECT_TRUE(wizard().inTray());
    EXPECT_FALSE(wizard().trayIconShown());
    EXPECT_TRUE(wizard().isVisible()) << "hidden without an icon, the player could not come back";
    EXPECT_TRUE(wizard().isMinimized());
    // Nobody sees the news there: the browser ends, and its helpers with it.
    EXPECT_FALSE(wizard().browser()->hasBrowser());
    // The wizard lets go of the browser at once, but the process needs time to end, so this is
    // polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(browser); }, 10000));
    for (long helper : helpers)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !processRuns(helper); }, 10000)) << helper;

    // The player restores it from the taskbar.
    wizard().showNormal();
    EXPECT_FALSE(wizard().inTray());
    EXPECT_TRUE(wizard().isVisible());
    EXPECT_FALSE(wizard().isMinimized());
    ASSERT_TRUE(wizard().browser()->hasBrowser());
    // Restoring starts a new browser rather than waking the old one, and the new one has to be led
    // back to the same news page.
    EXPECT_NE(wizard().browser()->browserProcessId(), browser);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wizard().browser()->browserAddress().toStdString() ==
                   m_core.state().catalogue.newsUrl;
        },
        10000));

    // Minimised by the player, and brought back by the global key's way.
    wizard().showMinimized();
    // Here the change arrives as a window event, so it has to be awaited, whereas goToTray() above
    // takes effect before it returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return wizard().inTray(); }, 2000));
    EXPECT_FALSE(wizard().browser()->hasBrowser());
    // Coming back this way must do the same as showNormal() above: leave the tray state, restore
    // the window and start a browser.
    wizard().fromTray();
    EXPECT_FALSE(wizard().inTray());
    EXPECT_FALSE(wizard().isMinimized());
    EXPECT_TRUE(wizard().browser()->hasBrowser());
}

// News pages as their servers send them: nginx names "text/html" without a charset for an
// .html file, and no type at all where none is set. Each reads in its own characters.
TEST_F(WizardDialog, NewsPagesReadInTheCharactersTheirServersMeant) {
    const std::string title = "平台新闻";
    // The same title as above, written as GBK bytes so that the page really goes out in that
    // encoding whatever the encoding of this source.
    const std::string gbkTitle = "\xc6\xbd\xcc\xa8\xd0\xc2\xce\xc5";
    fs::create_directories(m_dir / "site/untyped");
    writeFile(m_dir / "site/utf8.html",
              "<html><head><title>" + title + "</title></head><body>" + title + "</body></html>");
    writeFile(m_dir / "site/gbk.html", "<html><head><title>" + gbkTitle + "</title></head><body>" +
                                           gbkTitle + "</body></html>");
    // The server names no type for this page, so it must be recognised as HTML by its content,
    // here with an empty line ahead of the doctype.
    writeFile(m_dir / "site/untyped/utf8.html",
              "\n<!DOCTYPE html>\n<html><head><title>" + title + "</title></head></html>");
    // The empty types block drops the mapping inherited for this location, and the empty default
    // type makes nginx send no Content-Type at all.
    NginxServer server(m_dir / "site", "    types { text/html html; }\n"
                                       "    location /untyped/ { types { } default_type \"\"; }\n");
    for (const char* page : {"utf8.html", "gbk.html", "untyped/utf8.html"}) {
        wizard().browser()->Navigate(
            QString::fromStdString("http://" + server.host() + "/" + page));
        wizard().show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard().browser()->hasBrowser(); }, 5000));
        // The title shows the encoding was understood: bytes read in the wrong one would give
        // other characters.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return wizard().browser()->browserTitle().toStdString() == title; }, 15000))
            << page << ": " << wizard().browser()->browserTitle().toStdString();
    }
}

// A news page (or whoever changes it on its plain-HTTP way) cannot open the player's files:
// neither a link it clicks by script nor an address it sets leads to a local file.
TEST_F(WizardDialog, ARemoteNewsPageCannotOpenALocalFile) {
    // This page names itself "local", so its title gives it away if the browser ever gets there.
    writeFile(m_dir / "local.html", "<html><head><title>local</title></head></html>");
    const std::string local =
        QUrl::fromLocalFile(QString::fromStdString((m_dir / "local.html").string()))
            .toString()
            .toStdString();
    fs::create_directories(m_dir / "site");
    // The page tries twice, with a click on the link at once and a new address after half a
    // second. After three seconds it renames itself to "stayed", which only a page that is still
    // loaded can do.
    writeFile(m_dir / "site/news.html",
              "<html><head><title>news</title></head><body><a id=\"l\" href=\"" + local +
                  "\">local</a><script>document.getElementById('l').click();"
                  "setTimeout(function() { location.href = '" +
                  local +
                  "'; }, 500);"
                  "setTimeout(function() { document.title = 'stayed'; }, 3000);"
                  "</script></body></html>");
    NginxServer server(m_dir / "site", "    types { text/html html; }\n");
    const std::string news = "http://" + server.host() + "/news.html";
    wizard().browser()->Navigate(QString::fromStdString(news));
    wizard().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard().browser()->hasBrowser(); }, 5000));
    // Either title ends the wait, so a local page that did open is reported at once and not after
    // the full 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString shown = wizard().browser()->browserTitle();
            return shown == QLatin1String("stayed") || shown == QLatin1String("local");
        },
        20000))
        << wizard().browser()->browserTitle().toStdString();
    EXPECT_EQ(wizard().browser()->browserTitle().toStdString(), "stayed");
    // The address is checked too, as the title alone would not show a move to another place.
    EXPECT_EQ(wizard().browser()->browserAddress().toStdString(), news);
}

TEST_F(WizardDialog, RevealsTheNewsBrowserAfterShowingAndTogglesTheNews) {
    wizard().browser()->Navigate(QString::fromStdString(m_core.state().catalogue.newsUrl));
    EXPECT_FALSE(wizard().browser()->hasBrowser()); // no web engine before the wizard shows
    wizard().show();
    // Showing the wizard does not bring up the browser in the same call; that happens later, from
    // the event loop.
    EXPECT_FALSE(wizard().browserShown());
    EXPECT_FALSE(wizard().browser()->hasBrowser());
    ASSERT_TRUE(QTest::qWaitFor([&] { return wizard().browserShown(); }, 5000));
    EXPECT_TRUE(wizard().browser()->isVisible());
    ASSERT_TRUE(wizard().browser()->hasBrowser());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return wizard().browser()->browserAddress().toStdString() ==
                   m_core.state().catalogue.newsUrl;
        },
        10000));

    // News goes to the chosen region's page for the chosen game, and back.
    m_core.state().choices.selectedRegionName = "华北二区";
    // Set by hand, so the news button can be tried without going through the steps.
    m_core.state().choices.selectedGameCode = 1;
    click("newsButton");
    EXPECT_FALSE(wizard().showingCatalogueNews());
    EXPECT_EQ(wizard().browser()->address(), QString("http://127.0.0.1/news/1.html"));
    EXPECT_EQ(child<CBmpButton>("newsButton")->normalBitmap(), Pic::RegionNewsNormal);
    // The same button switches back, so what a press does depends on which news is showing.
    click("newsButton");
    EXPECT_TRUE(wizard().showingCatalogueNews());
    EXPECT_EQ(wizard().browser()->address().toStdString(), m_core.state().catalogue.newsUrl);
    EXPECT_EQ(child<CBmpButton>("newsButton")->normalBitmap(), Pic::CatalogueNewsNormal);
}

TEST_F(WizardDialog, AutomaticSelectionLaysOutTheLoginStepWithoutThePatcher) {
    // A patcher that fails would end the launcher, so the empty m_ended further down shows that it
    // was not started.
    setPatcherExit(m_dir / "game1", 101);
    LauncherState& state = m_core.state();
    // The choices are filled in directly, as if remembered, and must be complete before the stages
    // are applied and the login step is laid out from them.
    state.choices.selectedGameName = "星辰传说";
    state.choices.selectedRegionName = "华东一区";
    state.choices.selectedGameIndex = 0;
    m_core.ApplyStages();
    // Called before the window is shown, so the player sees the login step from the start.
    wizard().showLoginStep();
    wizard().show();
    EXPECT_EQ(wizard().steps().step(), 2);
    EXPECT_EQ(title(), QString::fromUtf8("请输入您的用户名和密码："));
    EXPECT_TRUE(child<QLineEdit>("userEdit")->isVisible());
    EXPECT_TRUE(child<CBmpButton>("keyboardButton")->isEnabled());
    EXPECT_TRUE(child<CBmpButton>("backButton")->isEnabled());
    EXPECT_TRUE(m_ended.empty());
    // Back offers the remembered game's regions.
    click("backButton");
    EXPECT_EQ(wizard().steps().step(), 1);
    // No region list was ever on screen in this run, so Back has to build it from the remembered
    // game.
    EXPECT_EQ(listTexts(), (std::vector<std::string>{"华东一区", "华北二区"}));
}

} // namespace

// The wizard on a real X server (Xvfb), with and without a notification area: where a tray
// manager (trayer) runs, the wizard hides behind an icon that docks in it; where none runs
// (GNOME as Debian installs it, a bare window manager), it goes to the taskbar instead, so
// that the player can always come back to it.

#include "launcher/core/LauncherCore.h"
#include "launcher/ui/CExplorer1.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "tests/support/DisplayServers.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace fs = std::filesystem;

namespace {

// The icon's own window, which a tray manager takes in (Qt's X11 tray icon).
QWidget* trayIconWindow() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (QLatin1String(window->metaObject()->className()) == QLatin1String("QSystemTrayIconSys"))
            return window;
    return nullptr;
}

class NotificationArea : public ::testing::Test {
protected:
    NotificationArea()
        : m_folder(m_dir.path()), m_config("XDG_CONFIG_HOME", (m_dir / "config").string()),
          m_answer("ORBEN_AUTO_ANSWER", "ok"), m_cache("XDG_CACHE_HOME", m_dir.path().string()),
          m_core((m_dir / "Marvosa.ini").string()) {
        WizardActions actions;
        actions.quit = [] {};
        actions.endLauncher = [](int) {};
        m_wizard = std::make_unique<CLauncher_Dlg_Main>(m_core, m_prompt, std::move(actions));
    }

    TempDir m_dir;
    ScopedCurrentFolder m_folder; // the log is written to the current folder
    ScopedEnvironment m_config;
    ScopedEnvironment m_answer;
    ScopedEnvironment m_cache;
    LauncherCore m_core;
    RecordingPrompt m_prompt;
    std::unique_ptr<CLauncher_Dlg_Main> m_wizard;
};

} // namespace

TEST_F(NotificationArea, TheWizardHidesInTheTrayWhereThereIsOneAndInTheTaskbarWhereNot) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server";
    CLauncher_Dlg_Main& wizard = *m_wizard;
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));

    // No tray manager: after the game starts the wizard waits in the taskbar.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    wizard.goToTray();
    EXPECT_TRUE(wizard.inTray());
    EXPECT_FALSE(wizard.trayIconShown());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_TRUE(wizard.isMinimized());
    EXPECT_FALSE(wizard.browser()->hasBrowser());
    wizard.fromTray(); // the global key
    EXPECT_FALSE(wizard.inTray());
    EXPECT_FALSE(wizard.isMinimized());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));

    // A tray manager that came later is used at the next hiding; its icon docks there.
    ScopedTrayer trayer;
    ASSERT_TRUE(trayer.running());
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    wizard.goToTray();
    EXPECT_TRUE(wizard.inTray());
    EXPECT_TRUE(wizard.trayIconShown());
    EXPECT_FALSE(wizard.isVisible());
    // Qt deletes the icon's window when the icon is hidden.
    const QPointer<QWidget> icon = trayIconWindow();
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return icon && icon->isVisible() &&
                   insideAnotherWindow(static_cast<std::uint32_t>(icon->winId()));
        },
        10000));
    QTest::qWait(500); // the icon draws
    EXPECT_TRUE(screenshot(screenshotPath(m_dir / "screenshots", "tray-icon-in-trayer")));
    wizard.fromTray();
    EXPECT_FALSE(wizard.inTray());
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !icon || !icon->isVisible(); }, 5000));
}

/*
 * Shows the launcher's wizard and serves as the view of m_flow, which decides the steps. Clicks,
 * double clicks and Enter go to m_flow, which calls back to fill the list, change the buttons'
 * looks and show a step; the login controls are handed to m_login. The constructor builds the
 * controls first, then connects login, hotkey and timers to them. The rest moves the wizard
 * between the screen and the tray or taskbar, where m_inTray and m_trayIconShown record which of
 * them holds it.
 */
#include "launcher/ui/CLauncher_Dlg_Main.h"

#include "common/HtmlLog.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/core/LauncherTexts.h"
#include "launcher/ui/CBalloonTip.h"
#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CExplorer1.h"
#include "launcher/ui/CLauncher_Dlg_Prompt.h"
#include "launcher/ui/CSkinEdit.h"
#include "launcher/ui/CSkinListBox.h"
#include "launcher/ui/DialogFont.h"
#include "launcher/ui/GlobalHotkey.h"
#include "launcher/ui/LauncherPictures.h"
#include "launcher/ui/WizardLogin.h"
#include "platform/ui/DialogUnits.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

namespace Pic = LauncherPictures;

// Characters allowed in each of the two edits.
constexpr int kEditTextLimit = 16;
// Row height in pixels; the game picture is 4 pixels smaller, so 28.
constexpr int kGameItemHeight = 32;
constexpr const char* kApplicationCaption = "ORBEN_Launcher";
constexpr const char* kTrayTip = "“Tenlo”娱乐平台";

QString fromUtf8(const std::string& text) {
    // The length is passed along, so a zero byte inside the text does not cut it off.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The button belongs to parent, which deletes it; text also becomes the accessible name until a
// picture with a label is loaded.
CBmpButton* addButton(QWidget* parent, const char* objectName, const char* text,
                      const QRect& where) {
    auto* button = new CBmpButton(QString::fromUtf8(text), parent);
    button->setObjectName(objectName);
    button->setGeometry(where);
    return button;
}

// The edits' face: the fixed-pitch "system" face of the original platform, 16 pixels high.
QFont editFont() {
    QFont font("system");
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

CLauncher_Dlg_Main::CLauncher_Dlg_Main(LauncherCore& core, MessagePrompt& prompt,
                                       WizardActions actions, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_core(core), m_prompt(prompt), m_actions(std::move(actions)), m_flow(core, *this, prompt) {
    setObjectName("wizardDialog");
    setWindowTitle(QString::fromUtf8("“Tenlo”游戏平台"));
    setFont(dialogFont());
    // Uses the font set just above for its measurements and creates the widgets and the hotkey
    // object that the following lines rely on.
    createControls();
    m_infoBalloon = new CBalloonTip(this);
    m_infoBalloon->setObjectName("infoBalloon");
    // Replaces the default 180 by 80 that the balloon's constructor gave it.
    m_infoBalloon->Create(this, 180, 90);
    m_capsBalloon = new CBalloonTip(this);
    m_capsBalloon->setObjectName("capsBalloon");
    m_capsBalloon->Create(this, 150, 55);
    LoginControls controls;
    // These are copies of the pointers, so the controls and the balloon must exist by now.
    controls.userEdit = m_userEdit;
    controls.passwordEdit = m_passwordEdit;
    controls.list = m_list;
    controls.next = m_next;
    controls.back = m_back;
    controls.addGame = m_addGame;
    controls.removeGame = m_removeGame;
    controls.balloon = m_infoBalloon;
    // Passed as a function, so m_login reads the flag as it is at the time of asking and not as it
    // was here.
    controls.userEditFocused = [this] { return m_userEditFocused; };
    m_login = new WizardLogin(*this, controls, m_flow, prompt, m_core.settings());
    // The login is built with a reference to m_flow, so m_flow can only be told of it afterwards.
    m_flow.attachLogin(*m_login);
    registerHotkey();

    // On a free area of 1920 by 1040 at the origin, a wizard of 800 by 600 goes to 560, 220.
    // Without a screen it stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The pressed picture is given for the focused state too, so a button under the mouse looks
    // pressed.
    m_back->LoadBitmaps(Pic::BackNormal, Pic::BackPressed, Pic::BackPressed, Pic::BackDisabled);
    setNextLook(false);
    m_exit->LoadBitmaps(Pic::ExitNormal, Pic::ExitPressed, Pic::ExitPressed, Pic::ExitDisabled);
    m_keyboard->LoadBitmaps(Pic::KeyboardNormal, Pic::KeyboardPressed, Pic::KeyboardPressed,
                            Pic::KeyboardDisabled);
    m_addGame->LoadBitmaps(Pic::AddGameNormal, Pic::AddGamePressed, Pic::AddGamePressed,
                           Pic::AddGameDisabled);
    m_removeGame->LoadBitmaps(Pic::RemoveGameNormal, Pic::RemoveGamePressed, Pic::RemoveGamePressed,
                              Pic::RemoveDisabled);
    setNewsLook(true);

    setWindowIcon(Pic::programIcon());

    // Fires once after the wizard is shown, while the caps lock timer below repeats until stopped.
    m_browserTimer.setSingleShot(true);
    m_browserTimer.setInterval(kBrowserRevealMs);
    connect(&m_browserTimer, &QTimer::timeout, this, &CLauncher_Dlg_Main::revealBrowser);
    m_capsTimer.setInterval(kCapsCheckMs);
    connect(&m_capsTimer, &QTimer::timeout, this, &CLauncher_Dlg_Main::checkCapsLock);

    // chooseGameFolder calls this without a check, so a picker is filled in when the caller gave
    // none.
    if (!m_actions.chooseFolder)
        m_actions.chooseFolder = [] {
            return QFileDialog::getExistingDirectory(nullptr, QString::fromUtf8(kChooseGameFolder));
        };
}

CLauncher_Dlg_Main::~CLauncher_Dlg_Main() {
    // The hotkey's callback uses this object, so it is taken away before anything else is torn
    // down.
    m_hotkey->unregisterHotkey();
    m_login->shutdownEngine();
}

void CLauncher_Dlg_Main::createControls() {
    // Sizes follow the dialog's font, so setFont must have run before this method.
    const DialogUnits units(font());
    setFixedSize(units.x(427), units.y(294));

    QPalette colours = palette();
    // The tile is the window brush of the palette; it is painted because autoFillBackground is
    // switched on below.
    colours.setBrush(QPalette::Window, QBrush(Pic::backgroundTile()));
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    m_next = addButton(this, "nextButton", "下一步", units.rect(201, 200, 56, 51));
    m_exit = addButton(this, "exitButton", "退出", units.rect(257, 200, 57, 51));
    m_back = addButton(this, "backButton", "上一步", units.rect(144, 200, 57, 51));
    // There is nothing to go back to at step 0; showStepLook sets this for later steps.
    m_back->setEnabled(false);

    m_title = new QLabel(QString::fromUtf8(WizardSteps::titleOf(0)), this);
    m_title->setObjectName("stepTitle");
    m_title->setGeometry(units.rect(6, 20, 109, 8));

    m_list = new CSkinListBox(this);
    m_list->setObjectName("gameList");
    m_list->setGeometry(units.rect(7, 31, 130, 67));

    m_userEdit = new CSkinEdit(this);
    m_userEdit->setObjectName("userEdit");
    m_userEdit->setAccessibleName(QString::fromUtf8("用户名"));
    m_userEdit->setGeometry(units.rect(175, 183, 54, 15));
    m_passwordEdit = new CSkinEdit(this);
    m_passwordEdit->setObjectName("passwordEdit");
    m_passwordEdit->setAccessibleName(QString::fromUtf8("密码"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setGeometry(units.rect(267, 183, 54, 15));
    // Both edits stay hidden until a step asks for them, and the event filter lets eventFilter see
    // their focus changes.
    for (CSkinEdit* edit : {m_userEdit, m_passwordEdit}) {
        edit->setMaxLength(kEditTextLimit);
        edit->setFont(editFont());
        edit->hide();
        edit->installEventFilter(this);
    }

    m_addGame = addButton(this, "addGameButton", "+ 添加游戏", units.rect(315, 204, 103, 16));
    m_version = new QLabel(QString::fromUtf8("版本：V 1.1"), this);
    m_version->setObjectName("versionText");
    m_version->setGeometry(units.rect(381, 1, 46, 13));
    m_removeGame = addButton(this, "removeGameButton", "- 移除游戏", units.rect(315, 220, 103, 15));
    m_keyboard = addButton(this, "keyboardButton", "小键盘", units.rect(332, 182, 24, 19));
    // Enabled only by setLoginHelpers on the login step.
    m_keyboard->setEnabled(false);

    m_browser = new CExplorer1(this);
    m_browser->setObjectName("newsBrowser");
    m_browser->setGeometry(units.rect(145, 32, 273, 147));
    // Showing this widget starts the browser process, so it stays hidden until revealBrowser.
    m_browser->hide();

    m_news = addButton(this, "newsButton", "新闻", units.rect(315, 235, 103, 16));
    m_empty = new QPushButton(QString::fromUtf8("空"), this);
    m_empty->setObjectName("emptyButton");
    m_empty->setGeometry(units.rect(406, 185, 12, 11));
    m_empty->hide();

    m_hotkey = new GlobalHotkey(this);

    // The wizard's own pointer over every control, like the original's set-cursor handler.
    const QCursor cursor = Pic::wizardCursor();
    setCursor(cursor);
    // Setting the cursor on the dialog is not enough, since a child with a cursor of its own, such
    // as a line edit, would keep it. Children created after this loop are not covered.
    for (QWidget* child : findChildren<QWidget*>())
        child->setCursor(cursor);

    connect(m_next, &QAbstractButton::clicked, this, [this] { m_flow.next(); });
    // A double click on a game does the same as selecting it and pressing Next.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { m_flow.next(); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_flow.back(); });
    connect(m_exit, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::confirmExit);
    connect(m_addGame, &QAbstractButton::clicked, this, [this] { m_flow.addGameOrCreateId(); });
    connect(m_removeGame, &QAbstractButton::clicked, this,
            [this] { m_flow.removeGameOrSettings(); });
    connect(m_keyboard, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::toggleKeyboard);
    connect(m_news, &QAbstractButton::clicked, this, [this] { m_flow.toggleNews(); });
}

// Lets Ctrl + star bring the wizard back, and tells the player when the key could not be
// registered.
void CLauncher_Dlg_Main::registerHotkey() {
    // A Wayland desktop gives no program keys pressed while another has the focus; the
    // player finds the launcher in the taskbar or the notification area there.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        LogWarning("Wayland桌面不支持全局快捷键，Ctrl + 星号无法使用。");
        return;
    }
    if (!m_hotkey->registerHotkey([this] {
            if (m_inTray)
                fromTray();
            else {
                // The wizard is not in the tray here, but it may lie behind other windows.
                showNormal();
                raise();
                activateWindow();
            }
        }))
        message("快截键注册失败，Ctrl + 星号可能无法使用。", kApplicationCaption);
}

bool CLauncher_Dlg_Main::hotkeyRegistered() const {
    return m_hotkey->isRegistered();
}

MessageBoxAnswer CLauncher_Dlg_Main::message(const std::string& text, const std::string& caption,
                                             MessageBoxButtons buttons) {
    return m_prompt.messageBox(text, caption, buttons, MessageOwner::Wizard);
}

// The list, as the launcher logic fills it.

void CLauncher_Dlg_Main::resetContent() {
    m_list->ResetContent();
}

int CLauncher_Dlg_Main::addString(const std::string& text) {
    return m_list->AddString(fromUtf8(text));
}

void CLauncher_Dlg_Main::setItemGameIcon(int position, int gameCode) {
    // The picture is 32 - 4 = 28 pixels high, leaving a margin within the row.
    m_list->SetItemIcon(position, Pic::gameImage(gameCode, kGameItemHeight - 4), kGameItemHeight);
}

void CLauncher_Dlg_Main::setCurSel(int position) {
    m_list->setCurrentRow(position);
}

int CLauncher_Dlg_Main::selectedRow() const {
    // Asks for the selection and not the current row, as a list can have a current row with
    // nothing selected; -1 means no selection.
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

std::string CLauncher_Dlg_Main::selectedText() const {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // An empty string stands for no selection.
    return selected.isEmpty() ? std::string() : selected.first()->text().toStdString();
}

// Looks of the buttons that change with the step.

void CLauncher_Dlg_Main::setNextLook(bool lastStep) {
    // Both looks share the same disabled picture. Calling this again with the same value costs
    // little, because LoadBitmaps returns when the ids are unchanged.
    if (lastStep)
        m_next->LoadBitmaps(Pic::FinishNormal, Pic::FinishPressed, Pic::FinishPressed,
                            Pic::NextDisabled);
    else
        m_next->LoadBitmaps(Pic::NextNormal, Pic::NextPressed, Pic::NextPressed, Pic::NextDisabled);
}

void CLauncher_Dlg_Main::setNewsLook(bool catalogueNews) {
    // Only the pictures change here; whether the button can be pressed is set in showStepLook.
    if (catalogueNews)
        m_news->LoadBitmaps(Pic::CatalogueNewsNormal, Pic::CatalogueNewsPressed,
                            Pic::CatalogueNewsPressed, Pic::NewsDisabled);
    else
        m_news->LoadBitmaps(Pic::RegionNewsNormal, Pic::RegionNewsPressed, Pic::RegionNewsPressed,
                            Pic::NewsDisabled);
}

void CLauncher_Dlg_Main::setTitle(int step) {
    m_title->hide();
    m_title->setText(QString::fromUtf8(WizardSteps::titleOf(step)));
    m_title->show();
}

// Step views.

void CLauncher_Dlg_Main::showStepLook(int step) {
    using S = WizardSteps;
    // The view for the step says what each control should do; values such as Unchanged leave a
    // control as the previous step left it.
    const S::View view = S::viewOf(step);
    m_back->setEnabled(view.backEnabled);

    // For Disabled no pictures are loaded, so the button keeps its last set and shows the disabled
    // one from it.
    if (view.add == S::AddButton::AddGame)
        m_addGame->LoadBitmaps(Pic::AddGameNormal, Pic::AddGamePressed, Pic::AddGamePressed,
                               Pic::AddGameDisabled);
    else if (view.add == S::AddButton::CreateGameId)
        m_addGame->LoadBitmaps(Pic::CreateIdNormal, Pic::CreateIdPressed, Pic::CreateIdPressed,
                               Pic::AddGameDisabled);
    m_addGame->setEnabled(view.add != S::AddButton::Disabled);

    if (view.remove == S::RemoveButton::RemoveGame)
        m_removeGame->LoadBitmaps(Pic::RemoveGameNormal, Pic::RemoveGamePressed,
                                  Pic::RemoveGamePressed, Pic::RemoveDisabled);
    else if (view.remove == S::RemoveButton::GameSettings)
        m_removeGame->LoadBitmaps(Pic::GameSettingsNormal, Pic::GameSettingsPressed,
                                  Pic::GameSettingsPressed, Pic::RemoveDisabled);
    m_removeGame->setEnabled(view.remove != S::RemoveButton::Disabled);

    // RegionNews changes the look and enables the button; Enabled keeps the look it has.
    switch (view.news) {
    case S::NewsButton::Disabled:
        m_news->setEnabled(false);
        break;
    case S::NewsButton::Enabled:
        m_news->setEnabled(true);
        break;
    case S::NewsButton::RegionNews:
        setNewsLook(false);
        m_news->setEnabled(true);
        break;
    case S::NewsButton::Unchanged:
        break;
    }

    if (view.edits == S::Edits::Hidden) {
        m_userEdit->hide();
        m_passwordEdit->hide();
    } else if (view.edits == S::Edits::ShownPasswordEmptied) {
        // Only the password is emptied; the user name stays for the next attempt.
        m_passwordEdit->clear();
        m_userEdit->show();
        m_passwordEdit->show();
    }
    if (view.list != S::List::Unchanged)
        m_list->setEnabled(view.list == S::List::Enabled);

    setTitle(step);

    update();
    // Takes the focus off the edit or button used in the step before, so that Enter arrives in
    // keyPressEvent and means Next.
    setFocus();
}

// Switches the on-screen keyboard button and the caps lock check on for the login step and off for
// the others.
void CLauncher_Dlg_Main::setLoginHelpers(bool loginStep) {
    if (loginStep) {
        m_keyboard->setEnabled(true);
        m_login->hideKeyboard();
        m_capsTimer.start();
    } else {
        m_keyboard->setEnabled(false);
        m_capsTimer.stop();
    }
    // The balloon and its flag are reset together, so that the next check shows the hint again if
    // caps lock is still on.
    m_capsBalloon->hide();
    m_capsShown = false;
}

void CLauncher_Dlg_Main::showAddGameHint() {
    m_infoBalloon->Show(m_addGame, QString::fromUtf8(kAddGameHint));
}

void CLauncher_Dlg_Main::hideHint() {
    m_infoBalloon->hide();
}

void CLauncher_Dlg_Main::showNews(const std::string& url, bool catalogueNews) {
    // Works before the browser runs too: the address is remembered and loaded when it starts.
    m_browser->Navigate(fromUtf8(url));
    setNewsLook(catalogueNews);
}

bool CLauncher_Dlg_Main::askAutoSelect(const std::function<void(int)>& rememberNoPrompt) {
    CLauncher_Dlg_Prompt prompt(rememberNoPrompt, this);
    return prompt.ask();
}

std::string CLauncher_Dlg_Main::chooseGameFolder() {
    // The wizard takes no clicks while the folder dialog is up.
    setEnabled(false);
    const QString folder = m_actions.chooseFolder();
    // Enabled again before returning, since the wizard would otherwise stay dead to clicks. A
    // cancelled folder dialog gives an empty path.
    setEnabled(true);
    return folder.toStdString();
}

void CLauncher_Dlg_Main::openAddress(const std::string& url) {
    QDesktopServices::openUrl(QUrl(fromUtf8(url)));
}

void CLauncher_Dlg_Main::endLauncher(int exitCode) {
    // Called without a check, unlike quit, showFrame and showAbout, so whoever builds the actions
    // must supply it.
    m_actions.endLauncher(exitCode);
}

void CLauncher_Dlg_Main::leaveEventLoop(int exitCode) {
    // Ends a running event loop with this code; before the loop has started the call has no
    // effect.
    QCoreApplication::exit(exitCode);
}

// Buttons.

void CLauncher_Dlg_Main::confirmExit() {
    m_login->hideKeyboard();
    if (message(kConfirmExit, kHintCaption, MessageBoxButtons::YesNo) != MessageBoxAnswer::Yes)
        return;
    // The base class is named on purpose: the reject of this class calls confirmExit, and the
    // question would come up again without end.
    QDialog::reject();
    if (m_actions.quit)
        m_actions.quit();
}

void CLauncher_Dlg_Main::reject() {
    // Escape and the close box are the Exit button.
    confirmExit();
}

void CLauncher_Dlg_Main::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps Qt from closing the window by itself; the window goes only after a
    // Yes.
    event->ignore();
    confirmExit();
}

void CLauncher_Dlg_Main::keyPressEvent(QKeyEvent* event) {
    // Enter is the dialog's default button, Next.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Returns without the base class, which would otherwise look for a default button to press
        // as well.
        m_flow.next();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CLauncher_Dlg_Main::eventFilter(QObject* watched, QEvent* event) {
    // The flag keeps the edit that had the focus last, so it still holds after a click on another
    // control, such as the keyboard button.
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_userEdit)
            m_userEditFocused = true;
        else if (watched == m_passwordEdit) {
            m_userEditFocused = false;
            m_login->showKeyboardForPassword();
        }
    }
    // The event is passed on, so the edits still handle their own focus change.
    return QDialog::eventFilter(watched, event);
}

void CLauncher_Dlg_Main::toggleKeyboard() {
    m_login->toggleKeyboard();
}

// Runs on each tick of m_capsTimer and acts only when the caps lock state has changed since the
// last one.
void CLauncher_Dlg_Main::checkCapsLock() {
    if (m_inTray) {
        m_capsTimer.stop();
        return;
    }
    const bool caps = capsLockOn();
    // Show restarts the balloon's six seconds, so calling it on every tick would keep it up for
    // good. m_capsShown therefore records the last key state, not whether the balloon is still
    // visible.
    if (caps && !m_capsShown)
        m_capsBalloon->Show(m_passwordEdit, QString::fromUtf8(kCapsLockHint));
    else if (!caps && m_capsShown)
        m_capsBalloon->hide();
    m_capsShown = caps;
}

// Timers, showing and hiding.

void CLauncher_Dlg_Main::revealBrowser() {
    m_browserTimer.stop();
    // Keeps later show events from starting the reveal timer again; from then on the news area
    // appears together with the wizard.
    m_browserShown = true;
    m_browser->show();
}

void CLauncher_Dlg_Main::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The labels belong to the edits and are drawn only while these are visible.
    if (!m_userEdit->isVisible())
        return;
    // The template leaves the edits unlabelled (the original's background picture carried
    // the words); ours is a plain pattern, so the dialog writes them beside the edits.
    QPainter painter(this);
    painter.setPen(Qt::black);
    for (const auto& [edit, label] :
         {std::pair{m_userEdit, "用户名："}, {m_passwordEdit, "密码："}}) {
        const QString text = QString::fromUtf8(label);
        const int width = fontMetrics().horizontalAdvance(text);
        // An edit at x 300 with a label 60 wide puts the text from 236 to 296, which leaves a gap
        // of 4 pixels.
        const QRect where(edit->x() - width - 4, edit->y(), width, edit->height());
        painter.drawText(where, Qt::AlignRight | Qt::AlignVCenter, text);
    }
}

void CLauncher_Dlg_Main::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_browserShown)
        m_browserTimer.start();
    // hideEvent stopped the timer, so coming back to the login step has to start it again.
    if (m_flow.steps().onLoginStep())
        m_capsTimer.start();
}

void CLauncher_Dlg_Main::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    m_capsTimer.stop();
}

void CLauncher_Dlg_Main::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The balloons are windows of their own and do not move along with the dialog; one that was
    // never shown has no anchor and stays put.
    m_infoBalloon->Follow();
    m_capsBalloon->Follow();
}

void CLauncher_Dlg_Main::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Restored from the taskbar: the same as taking it out of the tray. A Wayland compositor
    // does not say that a window is no longer minimised, only that it is active again.
    const bool backFromTaskbar = m_inTray && !m_trayIconShown;
    // While in the taskbar, activation is taken as the return; in the tray the icon is shown and
    // this branch does nothing.
    if (event->type() == QEvent::ActivationChange) {
        if (backFromTaskbar && isActiveWindow())
            fromTray();
        return;
    }
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Put off to the next turn of the event loop, so that toTray does not hide the window in the
    // middle of its own state change.
    if (windowState() & Qt::WindowMinimized)
        QTimer::singleShot(0, this, &CLauncher_Dlg_Main::toTray);
    else if (backFromTaskbar)
        fromTray();
}

// The notification area.

void CLauncher_Dlg_Main::toTray() {
    if (m_inTray)
        return;
    m_login->hideKeyboard();
    // A desktop without a notification area (GNOME as Debian installs it, a bare window
    // manager) would show no icon, leaving the player no way back: there the wizard goes to
    // the taskbar instead. Asked at each hiding, so that a tray that appears later is used.
    m_trayIconShown = QSystemTrayIcon::isSystemTrayAvailable();
    if (!m_trayIconShown) {
        // Set before showMinimized, whose state change calls toTray again; that call then returns
        // at the first check.
        m_inTray = true;
        m_browser->releaseBrowser();
        if (m_actions.showFrame)
            m_actions.showFrame(false);
        if (!isMinimized())
            showMinimized();
        return;
    }
    // The icon and its menu are made at the first hiding and then reused; fromTray only hides the
    // icon.
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(Pic::programIcon(), this);
        m_tray->setObjectName("trayIcon");
        m_tray->setToolTip(QString::fromUtf8(kTrayTip));
        auto* menu = new QMenu(this);
        menu->setObjectName("trayMenu");
        QAction* about = menu->addAction(QString::fromUtf8("关于……"));
        about->setObjectName("trayAbout");
        connect(about, &QAction::triggered, this, [this] {
            if (m_actions.showAbout)
                m_actions.showAbout();
        });
        QAction* quit = menu->addAction(QString::fromUtf8("退出Marvosa"));
        quit->setObjectName("trayExit");
        connect(quit, &QAction::triggered, this, [this] {
            // The icon is taken away first, so that it does not linger while the launcher shuts
            // down.
            removeTrayIcon();
            if (m_actions.quit)
                m_actions.quit();
        });
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    }
    // The icon appears before the wizard hides, so the player is not left without a way back.
    m_tray->show();
    hide();
    // Showing the wizard again also shows the news area, whose showEvent starts a new browser at
    // the last address.
    m_browser->releaseBrowser();
    if (m_actions.showFrame)
        m_actions.showFrame(false);
    m_inTray = true;
}

// Serves the hotkey, the tray icon and the return from the taskbar alike; m_tray is null if no
// icon was ever needed.
void CLauncher_Dlg_Main::fromTray() {
    if (m_tray)
        m_tray->hide();
    if (m_actions.showFrame)
        m_actions.showFrame(true);
    // Both flags are cleared before the window is shown, because showing and activating it runs
    // changeEvent, which would otherwise call fromTray again.
    m_inTray = false;
    m_trayIconShown = false;
    showNormal();
    raise();
    activateWindow();
}

void CLauncher_Dlg_Main::removeTrayIcon() {
    if (m_tray)
        m_tray->hide();
}

void CLauncher_Dlg_Main::trayActivated(int reason) {
    // Other reasons, such as the right click that opens the menu, leave the wizard hidden.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        fromTray();
}

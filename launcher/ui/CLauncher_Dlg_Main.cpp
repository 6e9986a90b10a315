#include "launcher/ui/CLauncher_Dlg_Main.h"

#include "common/HtmlLog.h"
#include "launcher/core/GameLaunch.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/session/LoginTexts.h"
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

constexpr int editTextLimit = 16;
constexpr int gameItemHeight = 32;
constexpr const char* applicationCaption = "ORBEN_Launcher";
constexpr const char* trayTip = "“Tenlo”娱乐平台";
constexpr const char* selectFirst = "请选择一个项后再继续！";
constexpr const char* addGameHint = "若您的游戏列表中没有您想玩的游戏，可以单击此按键进行添加。"
                                    "您还可以删除您不再玩的游戏。";
constexpr const char* fetchingData = "正在获取数据……";
constexpr const char* capsLockHint = "现在是大写输入状态，输入时请注意大小写。";
constexpr const char* gameIdUnusable = "该游戏ID目前无法使用。\n请选择状态正常的游戏ID进行游戏。";
// The game ID handed to the client: at most 31 characters, without its state word.

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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
      m_core(core), m_prompt(prompt), m_actions(std::move(actions)),
      m_steps(core.state().stageSet) {
    setObjectName("wizardDialog");
    setWindowTitle(QString::fromUtf8("“Tenlo”游戏平台"));
    setFont(dialogFont());
    createControls();
    m_login = new WizardLogin(*this, core, prompt);
    registerHotkey();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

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

    m_steps.setStep(WizardSteps::ChooseGame);
    setWindowIcon(Pic::programIcon());

    m_infoBalloon = new CBalloonTip(this);
    m_infoBalloon->setObjectName("infoBalloon");
    m_infoBalloon->Create(this, 180, 90);
    m_capsBalloon = new CBalloonTip(this);
    m_capsBalloon->setObjectName("capsBalloon");
    m_capsBalloon->Create(this, 150, 55);

    m_browserTimer.setSingleShot(true);
    m_browserTimer.setInterval(browserRevealMs);
    connect(&m_browserTimer, &QTimer::timeout, this, &CLauncher_Dlg_Main::revealBrowser);
    m_capsTimer.setInterval(capsCheckMs);
    connect(&m_capsTimer, &QTimer::timeout, this, &CLauncher_Dlg_Main::checkCapsLock);

    if (!m_actions.chooseFolder)
        m_actions.chooseFolder = [] {
            return QFileDialog::getExistingDirectory(nullptr,
                                                     QString::fromUtf8("请选择游戏所在目录："));
        };
}

CLauncher_Dlg_Main::~CLauncher_Dlg_Main() {
    m_hotkey->unregisterHotkey();
    shutdownEngine();
}

void CLauncher_Dlg_Main::createControls() {
    const DialogUnits units(font());
    setFixedSize(units.x(427), units.y(294));

    QPalette colours = palette();
    colours.setBrush(QPalette::Window, QBrush(Pic::backgroundTile()));
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);

    m_next = addButton(this, "nextButton", "下一步", units.rect(201, 200, 56, 51));
    m_exit = addButton(this, "exitButton", "退出", units.rect(257, 200, 57, 51));
    m_back = addButton(this, "backButton", "上一步", units.rect(144, 200, 57, 51));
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
    for (CSkinEdit* edit : {m_userEdit, m_passwordEdit}) {
        edit->setMaxLength(editTextLimit);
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
    m_keyboard->setEnabled(false);

    m_browser = new CExplorer1(this);
    m_browser->setObjectName("newsBrowser");
    m_browser->setGeometry(units.rect(145, 32, 273, 147));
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
    for (QWidget* child : findChildren<QWidget*>())
        child->setCursor(cursor);

    connect(m_next, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::Next);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CLauncher_Dlg_Main::Next);
    connect(m_back, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::Back);
    connect(m_exit, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::confirmExit);
    connect(m_addGame, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::addGameOrCreateId);
    connect(m_removeGame, &QAbstractButton::clicked, this,
            &CLauncher_Dlg_Main::removeGameOrSettings);
    connect(m_keyboard, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::toggleKeyboard);
    connect(m_news, &QAbstractButton::clicked, this, &CLauncher_Dlg_Main::toggleNews);
}

void CLauncher_Dlg_Main::registerHotkey() {
    if (!m_hotkey->registerHotkey([this] {
            if (m_inTray)
                fromTray();
            else {
                showNormal();
                raise();
                activateWindow();
            }
        }))
        message("快截键注册失败，Ctrl + 星号可能无法使用。", applicationCaption);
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
    m_list->SetItemIcon(position, Pic::gameImage(gameCode, gameItemHeight - 4), gameItemHeight);
}

void CLauncher_Dlg_Main::setCurSel(int position) {
    m_list->setCurrentRow(position);
}

std::string CLauncher_Dlg_Main::selectedItemText() const {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    return selected.isEmpty() ? std::string() : selected.first()->text().toStdString();
}

// Looks of the buttons that change with the step.

void CLauncher_Dlg_Main::setNextLook(bool lastStep) {
    if (lastStep)
        m_next->LoadBitmaps(Pic::FinishNormal, Pic::FinishPressed, Pic::FinishPressed,
                            Pic::NextDisabled);
    else
        m_next->LoadBitmaps(Pic::NextNormal, Pic::NextPressed, Pic::NextPressed, Pic::NextDisabled);
}

void CLauncher_Dlg_Main::setNewsLook(bool catalogueNews) {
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

void CLauncher_Dlg_Main::showStepView(int step) {
    using S = WizardSteps;
    const S::View view = S::viewOf(step);
    m_back->setEnabled(view.backEnabled);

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
        m_passwordEdit->clear();
        m_userEdit->show();
        m_passwordEdit->show();
    }
    if (view.list != S::List::Unchanged)
        m_list->setEnabled(view.list == S::List::Enabled);

    setTitle(step);

    switch (view.content) {
    case S::ListContent::GameList:
        m_core.FillGameList(*this);
        break;
    case S::ListContent::GameRegions:
        m_core.SelectGame(*this);
        break;
    case S::ListContent::FetchingData:
        resetContent();
        addString(fetchingData);
        break;
    case S::ListContent::Unchanged:
        break;
    }

    if (step == S::ChooseGame)
        m_infoBalloon->Show(m_addGame, QString::fromUtf8(addGameHint));
    else if (step == S::LogIn && !m_core.state().selectedRegionName.empty())
        runPatcherForChosenRegion();
    else if (step == S::ChooseGameId) {
        m_browser->Navigate(fromUtf8(regionNewsUrl()));
        m_showingCatalogueNews = false;
    }
    update();
    setFocus();
}

void CLauncher_Dlg_Main::showLoginStep() {
    m_steps.setStep(WizardSteps::LogIn);
    const WizardSteps::View view = WizardSteps::viewOf(WizardSteps::LogIn);
    m_back->setEnabled(view.backEnabled);
    m_addGame->LoadBitmaps(Pic::CreateIdNormal, Pic::CreateIdPressed, Pic::CreateIdPressed,
                           Pic::AddGameDisabled);
    m_removeGame->setEnabled(false);
    m_news->setEnabled(true);
    m_passwordEdit->clear();
    m_userEdit->show();
    m_passwordEdit->show();
    m_list->setEnabled(false);
    setTitle(WizardSteps::LogIn);
    m_keyboard->setEnabled(true);
    setNextLook(m_steps.isLastStage());
    update();
    m_capsTimer.start();
}

void CLauncher_Dlg_Main::runPatcherForChosenRegion() {
    if (const std::optional<int> exitCode = m_core.RunPatcher(*this, m_prompt)) {
        m_ended = true;
        m_actions.endLauncher(*exitCode);
    }
}

std::string CLauncher_Dlg_Main::regionNewsUrl() const {
    const LauncherState& state = m_core.state();
    std::string pip;
    for (int i = 0; i < state.regionCount; ++i)
        if (state.regions[static_cast<size_t>(i)].Name == state.selectedRegionName) {
            pip = state.regions[static_cast<size_t>(i)].PIP;
            break;
        }
    return "http://" + pip + "/news/" + std::to_string(state.selectedGameCode) + ".html";
}

void CLauncher_Dlg_Main::refresh() {
    if (m_steps.onLoginStep()) {
        m_keyboard->setEnabled(true);
        m_login->HideKeyboard();
        m_capsTimer.start();
    } else {
        m_keyboard->setEnabled(false);
        m_capsTimer.stop();
    }
    if (m_steps.isLastStage())
        setNextLook(true);
    m_capsBalloon->hide();
    m_capsShown = false;
}

// Next and Back.

void CLauncher_Dlg_Main::Next() {
    if (m_ended)
        return;
    const int step = m_steps.step();
    LogInfo("用户选择：%d", step);
    m_infoBalloon->hide();

    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    const int selection = selected.isEmpty() ? -1 : m_list->row(selected.first());
    if (WizardSteps::nextNeedsSelection(step) && selection < 0) {
        message(selectFirst, "提示");
        return;
    }

    LauncherState& state = m_core.state();
    switch (step) {
    case WizardSteps::ChooseGame: {
        const std::string name = selectedItemText();
        if (name.empty())
            break;
        state.selectedGameName = name;
        showStepView(WizardSteps::ChooseRegion);
        m_core.writeSetting("GameList", selection);
        m_core.ApplyStages();
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    }
    case WizardSteps::ChooseRegion: {
        const std::string name = selectedItemText();
        if (name.empty())
            break;
        state.selectedRegionName = name;
        showStepView(WizardSteps::LogIn);
        if (m_ended)
            return;
        m_core.writeSetting("RegionList", selection);
        if (state.NoPrompt == 0) {
            CLauncher_Dlg_Prompt prompt(
                [this](int noPrompt) {
                    m_core.state().NoPrompt = noPrompt;
                    m_core.writeSetting("NoPrompt", noPrompt);
                },
                this);
            state.AutoSelect = prompt.ask() ? 1 : 0;
            m_core.writeSetting("AutoSelect", state.AutoSelect);
        }
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    }
    case WizardSteps::LogIn:
        if (!nextAtLogin())
            return;
        break;
    case WizardSteps::ChooseGameId:
        nextAtGameId();
        break;
    case WizardSteps::ChooseGalaxy:
        if (m_steps.completeStep().finished)
            endWizard();
        break;
    default:
        break;
    }
    refresh();
}

void CLauncher_Dlg_Main::Back() {
    LogInfo("用户选择：%d", m_steps.step());
    m_infoBalloon->hide();
    setNextLook(false);
    const WizardSteps::Move move = m_steps.back();
    if (move.showView >= 0)
        showStepView(move.showView);
    refresh();
    shutdownEngine();
}

void CLauncher_Dlg_Main::endWizard() {
    const bool started = LaunchClient(m_core.state(), m_login->Session(m_gameIdName), m_prompt);
    if (!started) {
        // The failure has been shown; the message loop ends with -1.
        m_ended = true;
        QCoreApplication::exit(-1);
    }
    showStepView(WizardSteps::LogIn);
    setNextLook(false);
    m_steps.setStep(WizardSteps::LogIn);
    shutdownEngine();
    if (started)
        toTray();
}

bool CLauncher_Dlg_Main::nextAtLogin() {
    return m_login->Login();
}

void CLauncher_Dlg_Main::advanceAfterLogin() {
    m_steps.setStep(WizardSteps::LogIn);
    if (m_steps.completeStep().finished)
        endWizard();
}

void CLauncher_Dlg_Main::nextAtGameId() {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const int selection = m_list->row(selected.first());
    if (!isPlayableGameIdState(m_login->GameIdState(selection))) {
        message(gameIdUnusable, "错误");
        return;
    }
    // The name the billing server sent, not the list's text: a name may hold "(" or be as
    // long as the protocol allows.
    m_gameIdName = m_login->GameIdName(selection);
    m_core.state().GameID = selection;
    m_core.writeSetting("GameID", selection);
    const WizardSteps::Move move = m_steps.completeStep();
    if (move.finished)
        endWizard();
    else if (move.showView >= 0)
        showStepView(move.showView);
}

void CLauncher_Dlg_Main::shutdownEngine() {
    if (m_login)
        m_login->ShutdownEngine();
}

// Buttons.

void CLauncher_Dlg_Main::confirmExit() {
    m_login->HideKeyboard();
    if (message("您确定要退出吗？", "提示", MessageBoxButtons::YesNo) != MessageBoxAnswer::Yes)
        return;
    QDialog::reject();
    if (m_actions.quit)
        m_actions.quit();
}

void CLauncher_Dlg_Main::reject() {
    // Escape and the close box are the Exit button.
    confirmExit();
}

void CLauncher_Dlg_Main::closeEvent(QCloseEvent* event) {
    event->ignore();
    confirmExit();
}

void CLauncher_Dlg_Main::keyPressEvent(QKeyEvent* event) {
    // Enter is the dialog's default button, Next.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        Next();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CLauncher_Dlg_Main::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_userEdit)
            m_userEditFocused = true;
        else if (watched == m_passwordEdit) {
            m_userEditFocused = false;
            m_login->ShowKeyboardForPassword();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CLauncher_Dlg_Main::addGameOrCreateId() {
    const int step = m_steps.step();
    if (step == WizardSteps::ChooseGame) {
        setEnabled(false);
        const QString folder = m_actions.chooseFolder();
        if (!folder.isEmpty())
            m_core.AddGameFromFolder(folder.toStdString(), *this, m_prompt);
        setEnabled(true);
    } else if (step == WizardSteps::LogIn || step == WizardSteps::ChooseGameId) {
        QDesktopServices::openUrl(QUrl(fromUtf8(m_core.state().createUrl)));
    }
}

void CLauncher_Dlg_Main::removeGameOrSettings() {
    if (m_steps.step() == WizardSteps::ChooseGameId) {
        // The dialog does not react until the configuration program has ended.
        StartConfigProgram(m_core.state(), m_prompt);
        return;
    }
    if (m_steps.step() != WizardSteps::ChooseGame)
        return;
    if (m_list->selectedItems().isEmpty()) {
        message(selectFirst, "提示");
        return;
    }
    if (message("您确定要移除所选游戏吗？", "提示", MessageBoxButtons::YesNo) ==
        MessageBoxAnswer::No)
        return;
    m_core.state().selectedGameName = selectedItemText();
    m_core.RemoveGame(m_core.state().selectedGameName, *this, m_prompt);
}

void CLauncher_Dlg_Main::toggleNews() {
    if (m_showingCatalogueNews) {
        m_browser->Navigate(fromUtf8(regionNewsUrl()));
        setNewsLook(false);
        m_showingCatalogueNews = false;
    } else {
        m_browser->Navigate(fromUtf8(m_core.state().newsUrl));
        setNewsLook(true);
        m_showingCatalogueNews = true;
    }
}

void CLauncher_Dlg_Main::toggleKeyboard() {
    m_login->ToggleKeyboard();
}

void CLauncher_Dlg_Main::checkCapsLock() {
    if (m_inTray) {
        m_capsTimer.stop();
        return;
    }
    const bool caps = capsLockOn();
    if (caps && !m_capsShown)
        m_capsBalloon->Show(m_passwordEdit, QString::fromUtf8(capsLockHint));
    else if (!caps && m_capsShown)
        m_capsBalloon->hide();
    m_capsShown = caps;
}

// Timers, showing and hiding.

void CLauncher_Dlg_Main::revealBrowser() {
    m_browserTimer.stop();
    m_browserShown = true;
    m_browser->show();
}

void CLauncher_Dlg_Main::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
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
        const QRect where(edit->x() - width - 4, edit->y(), width, edit->height());
        painter.drawText(where, Qt::AlignRight | Qt::AlignVCenter, text);
    }
}

void CLauncher_Dlg_Main::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_browserShown)
        m_browserTimer.start();
    if (m_steps.onLoginStep())
        m_capsTimer.start();
}

void CLauncher_Dlg_Main::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    m_capsTimer.stop();
}

void CLauncher_Dlg_Main::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    m_infoBalloon->Follow();
    m_capsBalloon->Follow();
}

void CLauncher_Dlg_Main::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, &CLauncher_Dlg_Main::toTray);
}

// The notification area.

void CLauncher_Dlg_Main::toTray() {
    if (m_inTray)
        return;
    m_login->HideKeyboard();
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(Pic::programIcon(), this);
        m_tray->setObjectName("trayIcon");
        m_tray->setToolTip(QString::fromUtf8(trayTip));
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
            removeTrayIcon();
            if (m_actions.quit)
                m_actions.quit();
        });
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { trayActivated(reason); });
    }
    m_tray->show();
    hide();
    if (m_actions.showFrame)
        m_actions.showFrame(false);
    m_inTray = true;
}

void CLauncher_Dlg_Main::fromTray() {
    if (m_tray)
        m_tray->hide();
    if (m_actions.showFrame)
        m_actions.showFrame(true);
    m_inTray = false;
    showNormal();
    raise();
    activateWindow();
}

void CLauncher_Dlg_Main::removeTrayIcon() {
    if (m_tray)
        m_tray->hide();
}

void CLauncher_Dlg_Main::trayActivated(int reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        fromTray();
}

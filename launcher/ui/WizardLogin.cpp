#include "launcher/ui/WizardLogin.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <xcb/xcb.h>

#include "common/HtmlLog.h"
#include "launcher/core/LauncherCore.h"
#include "launcher/ui/CBalloonTip.h"
#include "launcher/ui/CBmpButton.h"
#include "launcher/ui/CLauncher_Dlg_Main.h"
#include "launcher/ui/COnscreenKeyboardDlg.h"
#include "launcher/ui/CSkinEdit.h"
#include "launcher/ui/CSkinListBox.h"
#include "launcher/ui/dlgLicense.h"

namespace {

constexpr const char* kApplicationCaption = "ORBEN_Launcher";
constexpr int kRandMax = 32767;
constexpr int kAnswerPollMs = 5;

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The standard generator's range, which the keyboard placement is written against.
int random15() {
    return std::rand() % (kRandMax + 1);
}

} // namespace

// The agreement's acceptance lives in the launcher's settings file.
class WizardLogin::Settings : public LoginSettings {
public:
    explicit Settings(CIniFile& file) : m_file(file) {}
    int GetInt(std::string_view section, std::string_view key, int defaultValue) override {
        return m_file.GetInt(section, key, defaultValue);
    }
    void WriteInt(std::string_view section, std::string_view key, int value) override {
        m_file.WriteInt(section, key, value);
    }

private:
    CIniFile& m_file;
};

bool capsLockOn() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    if (!reply)
        return false;
    const bool on = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    std::free(reply);
    return on;
}

WizardLogin::WizardLogin(CLauncher_Dlg_Main& wizard, LauncherCore& core, MessagePrompt& prompt)
    : QObject(&wizard), m_wizard(wizard), m_core(core), m_prompt(prompt),
      m_settings(std::make_unique<Settings>(core.settings())) {
    // The start server of each login is drawn from the standard generator, seeded when the
    // wizard is made.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto* channel = new CLoginChannel();
    m_session = std::make_unique<LoginSession>(*this, *m_settings, channel);
    channel->Release(); // the session holds its own reference

    m_timeOutTimer.setObjectName("loginTimeOutTimer");
    connect(&m_timeOutTimer, &QTimer::timeout, this,
            [this] { m_session->OnTimer(LoginSession::kTimeOutTimer); });
    // The tick timer has no handler: it only keeps the message loop turning, so that the
    // transport releases closed connections.
    m_tickTimer.setObjectName("loginTickTimer");
    // The answer is read inside a tick, and an idle loop ticks only when an event turns it;
    // without this the answer would wait for the next caps-lock check or mouse movement.
    m_answerTimer.setObjectName("loginAnswerTimer");
    m_answerTimer.setInterval(kAnswerPollMs);
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        if (m_session->AttemptOver())
            m_answerTimer.stop();
    });

    // The engine is serviced after every dispatched event and every idle pass.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { m_session->Tick(); });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_session->Tick(); });
    }

    m_keyboard = new COnscreenKeyboardDlg(&wizard);
    m_keyboard->SetTargets(wizard.m_userEdit, wizard.m_passwordEdit,
                           [this] { return m_wizard.m_userEditFocused; });
    m_keyboard->SetCapsLockSource(capsLockOn);
    m_keyboard->hide();
}

WizardLogin::~WizardLogin() {
    // The session closes an open channel before the engine goes down.
    m_session.reset();
}

LoginChoice WizardLogin::currentChoice() {
    LauncherState& state = m_core.state();
    LoginChoice choice;
    choice.gameCode = state.selectedGameCode;
    choice.gameName = state.selectedGameName;
    if (state.selectedGameIndex >= 0 && state.selectedGameIndex < state.gameCount) {
        GameInfo& game = state.games[static_cast<std::size_t>(state.selectedGameIndex)];
        choice.gameCodeText = game.Code;
        choice.registeredThisRun = &game.registeredThisRun;
    }
    // The chosen region by its name: also right when the wizard started at the login step
    // from remembered choices, before the region was confirmed again.
    const RegionInfo* region = nullptr;
    for (int i = 0; i < state.regionCount; ++i)
        if (state.regions[static_cast<std::size_t>(i)].Name == state.selectedRegionName)
            region = &state.regions[static_cast<std::size_t>(i)];
    if (region) {
        const int count = std::min(region->billingServerCount, kMaxBillingServers);
        for (int i = 0; i < count; ++i)
            choice.servers.push_back({region->billingAddresses[static_cast<std::size_t>(i)],
                                      region->billingPorts[static_cast<std::size_t>(i)]});
    }
    choice.rememberedGameId = state.GameID;
    return choice;
}

bool WizardLogin::Login() {
    const LoginSession::Outcome outcome = m_session->Login(currentChoice());
    if (outcome == LoginSession::Outcome::RequestSent && !m_session->AttemptOver())
        m_answerTimer.start();
    const BillingServerAddress& server = m_session->CurrentServer();
    m_core.state().billingServerAddress = server.host;
    m_core.state().billingServerPort = server.port;
    return outcome != LoginSession::Outcome::AgreementDeclined;
}

void WizardLogin::ShutdownEngine() {
    m_session->ShutdownEngine();
}

GameClientSession WizardLogin::Session(const std::string& gameIdName) const {
    return GameClientSession{gameIdName, m_session->LoginToken(), m_session->BillingNumber()};
}

void WizardLogin::ToggleKeyboard() {
    if (m_keyboard->IsShowing()) {
        m_keyboard->HideKeyboard();
        return;
    }
    placeKeyboard();
}

void WizardLogin::ShowKeyboardForPassword() {
    if (m_keyboard->IsShowing())
        return;
    placeKeyboard();
    m_wizard.m_passwordEdit->setFocus(Qt::OtherFocusReason);
}

void WizardLogin::placeKeyboard() {
    // A slightly different place and size each time makes recorded clicks useless.
    const QRect frame = m_wizard.frameGeometry();
    const int r1 = random15();
    const int r2 = random15();
    const int r3 = random15();
    const int r4 = random15();
    const KeyboardRect at = jitteredKeyboardRect(frame.left(), frame.top(), r1, r2, r3, r4);
    m_keyboard->setGeometry(at.left, at.top, at.width, at.height);
    m_keyboard->ShowKeyboard();
}

// LoginView

void WizardLogin::HideKeyboard() {
    if (m_keyboard->IsShowing())
        m_keyboard->HideKeyboard();
}

void WizardLogin::ReadCredentials(std::string& user, SecretText& password) {
    m_wizard.m_userEdit->AllowTextRead();
    user = m_wizard.m_userEdit->GetWindowText().toStdString();
    m_wizard.m_passwordEdit->AllowTextRead();
    QByteArray bytes = m_wizard.m_passwordEdit->GetWindowText().toUtf8();
    password.assign(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void WizardLogin::MessageBox(std::string_view caption, std::string_view text) {
    m_prompt.messageBox(std::string(text), std::string(caption), MessageBoxButtons::Ok,
                        MessageOwner::Wizard);
}

void WizardLogin::Refresh() {
    m_wizard.refresh();
}

bool WizardLogin::ShowAgreement(int gameCode) {
    dlgLicense dialog(gameCode, &m_wizard);
    return dialog.Ask();
}

void WizardLogin::AppendListItem(std::string_view text) {
    m_wizard.addString(std::string(text));
}

void WizardLogin::RemoveLastListItem() {
    CSkinListBox* list = m_wizard.m_list;
    if (list->count() > 0)
        delete list->takeItem(list->count() - 1);
}

void WizardLogin::EnableNavigation(bool enable) {
    m_wizard.m_next->setEnabled(enable);
    m_wizard.m_back->setEnabled(enable);
}

void WizardLogin::EnableEdits(bool enable) {
    m_wizard.m_userEdit->setEnabled(enable);
    m_wizard.m_passwordEdit->setEnabled(enable);
}

void WizardLogin::StartTimer(int id, int periodMs) {
    if (id == LoginSession::kTimeOutTimer)
        m_timeOutTimer.start(periodMs);
    else if (id == LoginSession::kTickTimer)
        m_tickTimer.start(periodMs);
}

void WizardLogin::StopTimer(int id) {
    if (id == LoginSession::kTimeOutTimer)
        m_timeOutTimer.stop();
    else if (id == LoginSession::kTickTimer)
        m_tickTimer.stop();
}

void WizardLogin::AdvanceAfterLogin() {
    m_wizard.advanceAfterLogin();
}

bool WizardLogin::AtGameIdStep() {
    return m_wizard.m_steps.step() == WizardSteps::ChooseGameId;
}

void WizardLogin::ShowGameIdView() {
    m_wizard.showStepView(WizardSteps::ChooseGameId);
}

void WizardLogin::FocusList() {
    m_wizard.m_list->setFocus(Qt::OtherFocusReason);
}

void WizardLogin::ShowBalloon(BalloonAnchor anchor, std::string_view text) {
    QWidget* button = anchor == BalloonAnchor::CreateGameId
                          ? static_cast<QWidget*>(m_wizard.m_addGame)
                          : static_cast<QWidget*>(m_wizard.m_removeGame);
    m_wizard.m_infoBalloon->Show(button, fromUtf8(text));
}

void WizardLogin::ClearList() {
    m_wizard.resetContent();
}

void WizardLogin::AppendGameId(std::string_view text, Rgb colour) {
    const int position = m_wizard.addString(std::string(text));
    m_wizard.m_list->SetItemColour(position, QColor(colour.r, colour.g, colour.b));
}

void WizardLogin::SelectListItem(int index) {
    m_wizard.setCurSel(index);
}

void WizardLogin::Log(LogLevel level, std::string_view text) {
    // Session lines can carry texts from the billing server.
    const std::string line = htmlEscape(text);
    switch (level) {
    case LogLevel::Info:
        LogInfo("%s", line.c_str());
        break;
    case LogLevel::Warning:
        LogWarning("%s", line.c_str());
        break;
    case LogLevel::Error:
        LogError("%s", line.c_str());
        break;
    }
}

void WizardLogin::ShowServerNotice() {
    m_prompt.messageBox(std::string(), kApplicationCaption, MessageBoxButtons::Ok,
                        MessageOwner::View);
}

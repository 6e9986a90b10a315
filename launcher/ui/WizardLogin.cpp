/*
 * Joins the login session to the wizard's Qt controls and to the message loop. logIn starts an
 * attempt, and the dispatcher's signals then call the session's Tick, while the time-out timer
 * calls its OnTimer. The session reports back through the LoginView methods, which turn its
 * requests into changes of controls, timers and wizard steps. The on-screen keyboard is placed
 * from here too, at a freshly drawn position for each showing.
 */
#include "launcher/ui/WizardLogin.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <xcb/xcb.h>

#include "common/HtmlLog.h"
#include "launcher/core/LauncherHost.h"
#include "launcher/core/WizardFlow.h"
#include "launcher/ui/CBalloonTip.h"
#include "launcher/ui/CBmpButton.h"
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
    // The divisor is 32768, so the result lies in 0 to 32767 even where std::rand returns more:
    // 40000 gives 7232.
    return std::rand() % (kRandMax + 1);
}

} // namespace

// Reads the modifier state from a pointer query, whose reply carries the lock bits along with the
// pointer's position. The call waits for the X server's reply, and a missing application,
// connection or reply counts as Caps Lock being off.
bool capsLockOn() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The root of the first screen serves as the window to ask about; the query needs a window,
    // but the modifier mask does not depend on which one it is.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    if (!reply)
        return false;
    const bool on = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    // An xcb reply is allocated with malloc and belongs to the caller, so the mask is read first
    // and the reply is freed with free, not delete.
    std::free(reply);
    return on;
}

WizardLogin::WizardLogin(QWidget& wizard, LoginControls controls, WizardFlow& flow,
                         MessagePrompt& prompt, LoginSettings& settings)
    : QObject(&wizard), m_wizard(wizard), m_controls(std::move(controls)), m_flow(flow),
      m_prompt(prompt), m_settings(settings) {
    // The start server of each login is drawn from the standard generator, seeded when the
    // wizard is made.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto* channel = new CLoginChannel();
    // The session receives this object as its view while the constructor is still running. The
    // references and controls that the view methods use are already set by the initializer list,
    // but m_keyboard is still null here. The session must exist before the connections below,
    // whose handlers use m_session unchecked.
    m_session = std::make_unique<LoginSession>(*this, m_settings, channel);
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
    // Each timeout is an event and so brings the loop round to Tick. The handler only watches for
    // the end of the attempt and then stops the timer, so that an idle wizard is not woken every 5
    // ms.
    connect(&m_answerTimer, &QTimer::timeout, this, [this] {
        if (m_session->AttemptOver())
            m_answerTimer.stop();
    });

    // The engine is serviced after every dispatched event and every idle pass.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        // The two signals cover both sides of a wait: awake comes after the loop returns from one,
        // aboutToBlock just before it enters one. Nested loops, such as that of a modal dialog,
        // emit them as well, so Tick can run while a dialog is open.
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { m_session->Tick(); });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_session->Tick(); });
    }

    m_keyboard = new COnscreenKeyboardDlg(&wizard);
    m_keyboard->SetTargets(m_controls.userEdit, m_controls.passwordEdit,
                           m_controls.userEditFocused);
    m_keyboard->SetCapsLockSource(capsLockOn);
    m_keyboard->hide();
}

// The reset happens in the body because members are destroyed in reverse order: the timers,
// declared after m_session, would otherwise be gone before the session, which may still call
// stopTimer on this view as it closes.
WizardLogin::~WizardLogin() {
    // The session closes an open channel before the engine goes down.
    m_session.reset();
}

// True does not mean logged in: it is returned for each outcome except a declined agreement, and
// the result of a sent request arrives later through the view methods.
bool WizardLogin::logIn(const LoginChoice& choice) {
    const LoginSession::Outcome outcome = m_session->Login(choice);
    // The attempt may already be over when Login returns; polling then has nothing to wait for.
    if (outcome == LoginSession::Outcome::RequestSent && !m_session->AttemptOver())
        m_answerTimer.start();
    return outcome != LoginSession::Outcome::AgreementDeclined;
}

BillingServerAddress WizardLogin::currentServer() const {
    return m_session->CurrentServer();
}

void WizardLogin::shutdownEngine() {
    m_session->ShutdownEngine();
}

std::int16_t WizardLogin::gameIdState(int index) const {
    return m_session->GameIdState(index);
}

std::string WizardLogin::gameIdName(int index) const {
    return m_session->GameIdName(index);
}

// The name is passed on as the caller gave it; token and billing number are the session's values
// at the time of the call.
GameClientSession WizardLogin::clientSession(const std::string& gameIdName) const {
    return GameClientSession{gameIdName, m_session->LoginToken(), m_session->BillingNumber()};
}

void WizardLogin::toggleKeyboard() {
    if (m_keyboard->IsShowing()) {
        m_keyboard->HideKeyboard();
        return;
    }
    placeKeyboard();
}

// A keyboard already on screen stays where it is. The check also matters because setFocus below
// can lead back here when the password edit gains the focus.
void WizardLogin::showKeyboardForPassword() {
    if (m_keyboard->IsShowing())
        return;
    placeKeyboard();
    m_controls.passwordEdit->setFocus(Qt::OtherFocusReason);
}

void WizardLogin::placeKeyboard() {
    // A slightly different place and size each time makes recorded clicks useless.
    const QRect frame = m_wizard.frameGeometry();
    // Separate statements fix the order of the draws; as arguments of one call they could be
    // evaluated in any order, and the same seed could give another rectangle.
    const int r1 = random15();
    const int r2 = random15();
    const int r3 = random15();
    const int r4 = random15();
    const KeyboardRect at = jitteredKeyboardRect(frame.left(), frame.top(), r1, r2, r3, r4);
    m_keyboard->setGeometry(at.left, at.top, at.width, at.height);
    m_keyboard->ShowKeyboard();
}

// LoginView

void WizardLogin::hideKeyboard() {
    if (m_keyboard->IsShowing())
        m_keyboard->HideKeyboard();
}

// Each edit is told to allow a read immediately before its GetWindowText; keep the two calls
// paired when changing this.
void WizardLogin::readCredentials(std::string& user, SecretText& password) {
    m_controls.userEdit->AllowTextRead();
    user = m_controls.userEdit->GetWindowText().toStdString();
    m_controls.passwordEdit->AllowTextRead();
    QByteArray bytes = m_controls.passwordEdit->GetWindowText().toUtf8();
    password.assign(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // The wipe must follow assign, which reads from this buffer. explicit_bzero is used because
    // the compiler may drop a plain memset on memory that is about to be released.
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void WizardLogin::messageBox(std::string_view caption, std::string_view text) {
    m_prompt.messageBox(std::string(text), std::string(caption), MessageBoxButtons::Ok,
                        MessageOwner::Wizard);
}

void WizardLogin::refresh() {
    m_flow.refresh();
}

// The dialog lives only for this call, so each asking starts at the first page. Ask can run a
// nested event loop, and the session must expect ticks before the answer is returned.
bool WizardLogin::showAgreement(int gameCode) {
    dlgLicense dialog(gameCode, &m_wizard);
    return dialog.Ask();
}

void WizardLogin::appendListItem(std::string_view text) {
    m_controls.list->AddString(fromUtf8(text));
}

void WizardLogin::removeLastListItem() {
    CSkinListBox* list = m_controls.list;
    // takeItem hands the item over to the caller, hence the delete. An empty list is left as it
    // is.
    if (list->count() > 0)
        delete list->takeItem(list->count() - 1);
}

void WizardLogin::enableNavigation(bool enable) {
    m_controls.next->setEnabled(enable);
    m_controls.back->setEnabled(enable);
}

void WizardLogin::enableEdits(bool enable) {
    m_controls.userEdit->setEnabled(enable);
    m_controls.passwordEdit->setEnabled(enable);
}

// Translates the session's timer numbers into Qt timers; any other number is ignored. Starting a
// timer that is already running restarts it with the new period.
void WizardLogin::startTimer(int id, int periodMs) {
    if (id == LoginSession::kTimeOutTimer)
        m_timeOutTimer.start(periodMs);
    else if (id == LoginSession::kTickTimer)
        m_tickTimer.start(periodMs);
}

void WizardLogin::stopTimer(int id) {
    if (id == LoginSession::kTimeOutTimer)
        m_timeOutTimer.stop();
    else if (id == LoginSession::kTickTimer)
        m_tickTimer.stop();
}

void WizardLogin::advanceAfterLogin() {
    m_flow.advanceAfterLogin();
}

bool WizardLogin::atGameIdStep() {
    return m_flow.step() == WizardSteps::ChooseGameId;
}

void WizardLogin::showGameIdView() {
    m_flow.showStep(WizardSteps::ChooseGameId);
}

void WizardLogin::focusList() {
    m_controls.list->setFocus(Qt::OtherFocusReason);
}

void WizardLogin::showBalloon(BalloonAnchor anchor, std::string_view text) {
    // Any anchor other than CreateGameId points at the removeGame button, so a new anchor value
    // needs its own case here.
    QWidget* button = anchor == BalloonAnchor::CreateGameId
                          ? static_cast<QWidget*>(m_controls.addGame)
                          : static_cast<QWidget*>(m_controls.removeGame);
    m_controls.balloon->Show(button, fromUtf8(text));
}

void WizardLogin::clearList() {
    m_controls.list->ResetContent();
}

void WizardLogin::appendGameId(std::string_view text, Rgb colour) {
    // The colour goes to the position that AddString reports, so this does not assume that the new
    // row is the last one.
    const int position = m_controls.list->AddString(fromUtf8(text));
    m_controls.list->SetItemColour(position, QColor(colour.r, colour.g, colour.b));
}

void WizardLogin::selectListItem(int index) {
    m_controls.list->setCurrentRow(index);
}

// The text is escaped and then passed as an argument to a fixed "%s" format, so neither markup nor
// a percent sign in it is interpreted.
void WizardLogin::log(LogLevel level, std::string_view text) {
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

void WizardLogin::showServerNotice() {
    m_prompt.messageBox(std::string(), kApplicationCaption, MessageBoxButtons::Ok,
                        MessageOwner::View);
}

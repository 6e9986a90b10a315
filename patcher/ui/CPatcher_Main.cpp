/*
 * Builds the updater window and keeps it in step with reports from the worker. setLine,
 * setLineWithName and setBar only change the shared state in m_state, which hands it to draw() to
 * be copied into the labels and bars. The window can end in two ways: finishWith() passes on the
 * update's exit code, while confirmQuit() ends the event loop with -1 after a Yes. m_quit settles
 * which of them counts when both happen.
 */
#include "patcher/ui/CPatcher_Main.h"

#include "common/HtmlLog.h"
#include "patcher/ui/CGradientButton.h"
#include "patcher/ui/PatcherPicture.h"
#include "platform/ui/DialogUnits.h"
#include "platform/ui/FitText.h"
#include "platform/ui/MessageBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

namespace {

// Often enough to look live, rare enough that a fast download never waits for the screen.
constexpr int refreshPeriodMs = 50;
// A pixel row, unlike the dialog units used for the child widgets, so the band does not move when
// the font changes those units.
constexpr int bandTop = 295;
const QColor bandColour(222, 223, 231);

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}

// A line too long for its label loses part of the file name, never the figures.
void showFitting(QLabel* label, const std::string& text, const std::string& name) {
    label->setText(fitText(fromUtf8(text), fromUtf8(name), label->fontMetrics(),
                           label->contentsRect().width()));
}

// The parent owns the label and deletes it, so callers keep the pointer only if they change the
// label later.
QLabel* addLabel(QWidget* parent, const char* objectName, const char* text, const QRect& where) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(objectName);
    label->setGeometry(where);
    return label;
}

QProgressBar* addBar(QWidget* parent, const char* objectName, const QRect& where) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    // The range matches the percentages given to setBar. QProgressBar ignores a value outside its
    // range and would keep showing the previous one.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setGeometry(where);
    return bar;
}

// The welcome line's heavy face. The face named "system" on the original platform is a
// raster face of one size, so the requested 10-pixel height shows as its 16-pixel cell.
QFont welcomeFont() {
    QFont font("system");
    font.setPixelSize(16);
    font.setWeight(QFont::Black);
    return font;
}

} // namespace

// The callback given to m_state draws into labels and bars that exist only once the body has run,
// so nothing may report progress before construction ends.
CPatcher_Main::CPatcher_Main(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_state([this](const PatchDisplayState& state) { draw(state); },
              std::chrono::milliseconds(refreshPeriodMs)) {
    setObjectName("patcherMain");
    setWindowTitle(QString::fromUtf8("Glimmora更新程序"));
    setFont(QFont("MS Shell Dlg", 8));
    // The units are computed from the dialog's font, so setFont must come before this line;
    // otherwise the whole layout would be measured with another font.
    const DialogUnits units(font());
    setFixedSize(units.x(330), units.y(209));

    m_quitButton = new CGradientButton(QString::fromUtf8("退出"), this);
    m_quitButton->setObjectName("quitButton");
    m_quitButton->setGeometry(units.rect(260, 188, 50, 14));
    connect(m_quitButton, &QPushButton::clicked, this, &CPatcher_Main::confirmQuit);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(units.rect(0, 181, 329, 1));

    auto* picture = new QLabel(this);
    picture->setObjectName("picture");
    picture->setGeometry(units.rect(0, 0, 112, 181));
    // The picture is painted at the label's pixel size, so the geometry has to be set first.
    picture->setPixmap(makePatcherPicture(picture->size()));

    QLabel* welcome =
        addLabel(this, "welcomeText", "欢迎来到Glimmora更新程序！", units.rect(127, 18, 157, 13));
    welcome->setFont(welcomeFont());
    addLabel(this, "introText", "本程序将自动完成Glimmora的更新工作，请稍候！",
             units.rect(126, 46, 187, 11));
    m_statusLine = addLabel(this, "statusLine", "正在更新中……", units.rect(128, 75, 178, 10));
    m_overallBar = addBar(this, "overallBar", units.rect(128, 94, 181, 11));
    m_downloadLine = addLabel(this, "downloadLine", "等待下载……", units.rect(128, 113, 178, 10));
    m_downloadBar = addBar(this, "downloadBar", units.rect(128, 129, 181, 11));

    centreOnDesktop();
}

// After a confirmed quit this does nothing, so a late end of the update cannot replace the -1.
// Otherwise the state is drawn first, because reports newer than the last periodic draw would not
// be seen once the loop ends.
void CPatcher_Main::finishWith(int exitCode) {
    if (m_quit)
        return;
    refreshFromState();
    QCoreApplication::exit(exitCode);
}

void CPatcher_Main::setLine(Line line, const std::string& text) {
    // With an empty name, no part of the text is marked as the one to shorten.
    setLineWithName(line, text, {});
}

void CPatcher_Main::setLineWithName(Line line, const std::string& text, const std::string& name) {
    m_state.update([&](PatchDisplayState& state) {
        return line == Line::Status ? state.setStatusLine(text, name)
                                    : state.setDownloadLine(text, name);
    });
}

// Touches the shared state and not the widgets, because the caller is the worker thread and Qt
// widgets may be used only from the GUI thread.
void CPatcher_Main::setBar(Bar bar, int percent) {
    m_state.update([&](PatchDisplayState& state) {
        return bar == Bar::Overall ? state.setOverallBar(percent) : state.setDownloadBar(percent);
    });
}

MessageBoxAnswer CPatcher_Main::showBox(const std::string& text, const std::string& caption,
                                        MessageBoxButtons buttons, MessageBoxIcon icon) {
    return showMessageBox(this, text, caption, buttons, icon);
}

void CPatcher_Main::refreshFromState() {
    m_state.drawNow();
}

void CPatcher_Main::draw(const PatchDisplayState& state) {
    // Texts that were never set keep the window's initial texts.
    if (!state.statusLine.empty())
        showFitting(m_statusLine, state.statusLine, state.statusName);
    if (!state.downloadLine.empty())
        showFitting(m_downloadLine, state.downloadLine, state.downloadName);
    m_overallBar->setValue(state.overallBar);
    m_downloadBar->setValue(state.downloadBar);
}

void CPatcher_Main::confirmQuit() {
    const MessageBoxAnswer answer =
        showMessageBox(this, "更新未完成，退出有可能造成游戏无法继续。\n您确定要退出吗？", "提示",
                       MessageBoxButtons::YesNo, MessageBoxIcon::Question);
    if (answer != MessageBoxAnswer::Yes)
        return;
    m_quit = true; // an update that ends now no longer decides the exit code
    // Calls done() and not reject(), which is overridden here to ask the question again. done()
    // also hides the window, and closeEvent() relies on that.
    done(QDialog::Rejected);
    QCoreApplication::exit(-1);
}

// QDialog calls this for the Escape key, which therefore asks the same question as the quit
// button.
void CPatcher_Main::reject() {
    confirmQuit();
}

void CPatcher_Main::closeEvent(QCloseEvent* event) {
    // Only the question is asked here: answering No must leave the update, its log and the
    // end of the program as they were.
    event->ignore();
    confirmQuit();
    // Tells the answers apart: after Yes the window is already hidden, after No it is still
    // visible and the log stays open.
    if (!isVisible())
        LogClose();
}

void CPatcher_Main::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Painted over the white, so it must come second. A window 340 pixels high gets a band of 45
    // rows.
    painter.fillRect(QRect(0, bandTop, width(), height() - bandTop), bandColour);
}

void CPatcher_Main::centreOnDesktop() {
    // Subtracting the window's own centre turns the screen's centre into a top left corner:
    // centres (959, 519) and (249, 169) give (710, 350). This needs the final size, so the
    // constructor calls it last. Without a screen the window is not moved.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

/*
 * Builds a frameless, fixed-size progress window with one status line and one bar, laid out in
 * units derived from its font.
 */
#include "relauncher/CUpdate_Dlg.h"

#include "platform/ui/DialogUnits.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

namespace {

constexpr int kWidthUnits = 178;
constexpr int kHeightUnits = 57;

} // namespace

CUpdate_Dlg::CUpdate_Dlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_status(new QLabel(this)),
      m_progress(new QProgressBar(this)) {
    // Must come before the units, which are computed from this font.
    setFont(QFont("MS Shell Dlg", 8));
    const DialogUnits units(font());
    setFixedSize(units.x(kWidthUnits), units.y(kHeightUnits));

    m_status->setObjectName("statusLine");
    m_status->setText(QString::fromUtf8("程序更新中……"));
    // Equal side margins: 7 + 164 + 7 makes the window's 178 units.
    m_status->setGeometry(units.rect(7, 14, 164, 8));

    m_progress->setObjectName("progressBar");
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(units.rect(7, 26, 164, 14));
}

void CUpdate_Dlg::setStatus(const QString& text) {
    if (m_status->text() == text)
        return;
    m_status->setText(text);
    // Paints before returning instead of waiting for the event loop.
    m_status->repaint();
}

void CUpdate_Dlg::setProgress(int percent) {
    if (m_progress->value() == percent)
        return;
    m_progress->setValue(percent);
    m_progress->repaint();
}

void CUpdate_Dlg::centreOnDesktop() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // rect() starts at 0,0, so its centre is the offset from the corner: 959,539 less 149,49
        // moves a 300x100 window to 810,490.
        move(area.center() - rect().center());
    }
}

/*
 * Lays out a frameless progress window from font-based units and centres it on the primary screen.
 * Callers push a text and a position together through setStatus(); the label and the bar hold that
 * state themselves, and the getters read it back from them.
 */
#include "launcher/ui/CLauncher_Dlg_Update.h"

#include "launcher/ui/DialogFont.h"
#include "platform/ui/DialogUnits.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

CLauncher_Dlg_Update::CLauncher_Dlg_Update(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("updateDialog");
    setWindowTitle(QString::fromUtf8("程序更新中……"));
    setFont(dialogFont());
    const DialogUnits units(font());
    setFixedSize(units.x(178), units.y(57));

    m_status = new QLabel(QString::fromUtf8("程序更新中……"), this);
    m_status->setObjectName("statusText");
    m_status->setGeometry(units.rect(7, 14, 164, 8));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName("progressBar");
    m_progress->setAccessibleName(QString::fromUtf8("进度"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(units.rect(7, 26, 164, 14));

    // Needs the fixed size set above, since half of it is subtracted from the screen's centre.
    // Without a primary screen the move is skipped.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CLauncher_Dlg_Update::setStatus(const QString& text, int position) {
    m_status->setText(text);
    m_status->setAccessibleName(text);
    // The bar ignores values outside its 0 to 100 range: 120 after 60 leaves it at 60, although
    // the text has already changed.
    m_progress->setValue(position);
    // The checks run beside the window's thread, whose event loop draws the change; lines
    // that follow each other quickly are drawn once.
    update();
}

QString CLauncher_Dlg_Update::statusText() const {
    return m_status->text();
}

int CLauncher_Dlg_Update::position() const {
    return m_progress->value();
}

void CLauncher_Dlg_Update::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The sizing border of a window without a caption.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the -1:
    // in a window 100 wide it covers columns 0 to 99, and the lighter one below covers 1 to 98.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

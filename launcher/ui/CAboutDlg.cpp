/*
 * Builds a small fixed-size box with an icon, two lines of text and an OK button that closes it
 * through accept. The controls are children of the dialog, so Qt deletes them with it.
 */
#include "launcher/ui/CAboutDlg.h"

#include "launcher/ui/DialogFont.h"
#include "launcher/ui/LauncherPictures.h"
#include "platform/ui/DialogUnits.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The publisher's line; the product carries it as data of its own.
constexpr const char* publisherNotice = "版权所有 (C) 2026 “Tenlo”娱乐平台";

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("aboutDialog");
    setWindowTitle(QString::fromUtf8("关于“Tenlo”游戏平台"));
    setFont(dialogFont());
    // The units are measured from the font, so setFont has to come first or the layout would be
    // scaled for another font.
    const DialogUnits units(font());
    setFixedSize(units.x(235), units.y(55));

    auto* icon = new QLabel(this);
    icon->setObjectName("programIcon");
    icon->setAccessibleName(QString::fromUtf8("程序图标"));
    icon->setPixmap(LauncherPictures::programIcon().pixmap(32, 32));
    // Only the position is in dialog units; the size stays at 32 pixels to match the pixmap.
    icon->setGeometry(units.x(11), units.y(17), 32, 32);

    auto* name = new QLabel(QString::fromUtf8("“Tenlo”游戏平台 版本：V 1.1"), this);
    name->setObjectName("versionText");
    name->setGeometry(units.rect(40, 10, 119, 8));

    auto* notice = new QLabel(QString::fromUtf8(publisherNotice), this);
    notice->setObjectName("publisherText");
    notice->setGeometry(units.rect(40, 25, 136, 8));

    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName("okButton");
    // As the default button, it also answers Enter.
    ok->setDefault(true);
    ok->setGeometry(units.rect(178, 7, 50, 16));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

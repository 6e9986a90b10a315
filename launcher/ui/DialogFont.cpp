/*
 * Each font gets an ordered family list, so Qt falls back to a later face when an earlier one is
 * not installed; dialogFont is sized in points, songFont in pixels.
 */
#include "launcher/ui/DialogFont.h"

#include <QString>
#include <QStringList>

QFont dialogFont() {
    QFont font;
    font.setFamilies(
        QStringList{QStringLiteral("MS Shell Dlg"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(8);
    return font;
}

QFont songFont(int pixelSize) {
    QFont font;
    font.setFamilies(QStringList{QString::fromUtf8("宋体"), QStringLiteral("AR PL UMing CN"),
                                 QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(pixelSize);
    return font;
}

/*
 * Paints the launcher's buttons, icon, cursor, background tile and game images with QPainter at
 * the time they are asked for. A button id is looked up in one table, whose row gives the look,
 * the glyph and the label; drawButton paints the face first and then the glyph and text over it.
 * bitmapLabel reads the same table, so the drawn text and the reported name cannot drift apart.
 * Nothing is cached here: each call paints a new picture.
 */
#include "launcher/ui/LauncherPictures.h"

#include "launcher/ui/DialogFont.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace LauncherPictures {

namespace {

enum class Face { Normal, Pressed, Disabled };
// The glyph also selects the button's layout: anything but None gives the large form with the
// symbol above the label.
enum class Glyph { None, Forward, Backward, Exit, Play };

struct ButtonPicture {
    int id;
    Face face;
    Glyph glyph;
    const char* label;
};

// Every button picture of the wizard: the look of each state and the text it carries.
constexpr ButtonPicture buttonPictures[] = {
    {AddGameDisabled, Face::Disabled, Glyph::None, "+ 添加游戏"},
    {AddGameNormal, Face::Normal, Glyph::None, "+ 添加游戏"},
    {AddGamePressed, Face::Pressed, Glyph::None, "+ 添加游戏"},
    {CreateIdNormal, Face::Normal, Glyph::None, "+ 创建游戏ID"},
    {CreateIdPressed, Face::Pressed, Glyph::None, "+ 创建游戏ID"},
    {RemoveDisabled, Face::Disabled, Glyph::None, "- 移除游戏"},
    {RemoveGameNormal, Face::Normal, Glyph::None, "- 移除游戏"},
    {RemoveGamePressed, Face::Pressed, Glyph::None, "- 移除游戏"},
    {ExitDisabled, Face::Disabled, Glyph::Exit, "退出"},
    {ExitNormal, Face::Normal, Glyph::Exit, "退出"},
    {ExitPressed, Face::Pressed, Glyph::Exit, "退出"},
    {NewsDisabled, Face::Disabled, Glyph::None, "新闻"},
    {RegionNewsNormal, Face::Normal, Glyph::None, "平台新闻"},
    {RegionNewsPressed, Face::Pressed, Glyph::None, "平台新闻"},
    {NextDisabled, Face::Disabled, Glyph::Forward, "下一步"},
    {NextNormal, Face::Normal, Glyph::Forward, "下一步"},
    {NextPressed, Face::Pressed, Glyph::Forward, "下一步"},
    {BackDisabled, Face::Disabled, Glyph::Backward, "上一步"},
    {BackNormal, Face::Normal, Glyph::Backward, "上一步"},
    {BackPressed, Face::Pressed, Glyph::Backward, "上一步"},
    {FinishNormal, Face::Normal, Glyph::Play, "进入游戏"},
    {FinishPressed, Face::Pressed, Glyph::Play, "进入游戏"},
    {CatalogueNewsNormal, Face::Normal, Glyph::None, "区域新闻"},
    {CatalogueNewsPressed, Face::Pressed, Glyph::None, "区域新闻"},
    {GameSettingsNormal, Face::Normal, Glyph::None, "游戏设置"},
    {GameSettingsPressed, Face::Pressed, Glyph::None, "游戏设置"},
    {KeyboardPressed, Face::Pressed, Glyph::None, "小键盘"},
    {KeyboardDisabled, Face::Disabled, Glyph::None, "小键盘"},
    {KeyboardNormal, Face::Normal, Glyph::None, "小键盘"},
};

// Returns a pointer into the static table, or null for ids that are not buttons, such as
// Background or Cursor.
const ButtonPicture* findPicture(int id) {
    for (const ButtonPicture& picture : buttonPictures)
        if (picture.id == id)
            return &picture;
    return nullptr;
}

const QColor orangeLight(255, 196, 74);
const QColor orangeDark(232, 120, 0);
const QColor orangeDeep(196, 92, 0);

// Takes only the families from dialogFont; the size is set in pixels so that the text follows the
// picture's size and not the screen's resolution.
QFont labelFont(int pixelSize) {
    QFont font;
    font.setFamilies(dialogFont().families());
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

// The label's font at `pixelSize`, made smaller until the label fits the button's width.
QFont fittingFont(const QString& label, const QSize& size, int pixelSize) {
    constexpr int smallest = 7;
    QFont font = labelFont(pixelSize);
    // Shrinks one pixel at a time, leaving 4 pixels of the width free. At 7 pixels it stops even
    // if the label is still too wide.
    while (pixelSize > smallest && QFontMetrics(font).horizontalAdvance(label) > size.width() - 4)
        font = labelFont(--pixelSize);
    return font;
}

// The gradient runs from top to bottom. The pressed look uses the normal colours in reverse, with
// a darker edge, so the face seems to sink in.
void fillFace(QPainter& painter, const QRectF& face, Face look, qreal radius) {
    QLinearGradient gradient(face.topLeft(), face.bottomLeft());
    QColor edge;
    switch (look) {
    case Face::Normal:
        gradient.setColorAt(0.0, orangeLight);
        gradient.setColorAt(1.0, orangeDark);
        edge = orangeDeep;
        break;
    case Face::Pressed:
        gradient.setColorAt(0.0, orangeDark);
        gradient.setColorAt(1.0, orangeLight);
        edge = orangeDeep.darker(130);
        break;
    case Face::Disabled:
        gradient.setColorAt(0.0, QColor(226, 226, 226));
        gradient.setColorAt(1.0, QColor(190, 190, 190));
        edge = QColor(150, 150, 150);
        break;
    }
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(gradient);
    painter.drawRoundedRect(face, radius, radius);
}

// `size` is the glyph's full extent around `centre`, and the pen is a sixth of it, so the strokes
// keep their proportions at any button size.
void drawGlyph(QPainter& painter, Glyph glyph, const QPointF& centre, qreal size,
               const QColor& colour) {
    painter.setPen(QPen(colour, size / 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const qreal h = size / 2;
    switch (glyph) {
    case Glyph::Forward:
        painter.drawLine(QPointF(centre.x() - h, centre.y()), QPointF(centre.x() + h, centre.y()));
        painter.drawPolyline(QPolygonF({QPointF(centre.x(), centre.y() - h * 0.8),
                                        QPointF(centre.x() + h, centre.y()),
                                        QPointF(centre.x(), centre.y() + h * 0.8)}));
        break;
    case Glyph::Backward:
        painter.drawLine(QPointF(centre.x() - h, centre.y()), QPointF(centre.x() + h, centre.y()));
        painter.drawPolyline(QPolygonF({QPointF(centre.x(), centre.y() - h * 0.8),
                                        QPointF(centre.x() - h, centre.y()),
                                        QPointF(centre.x(), centre.y() + h * 0.8)}));
        break;
    case Glyph::Exit:
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 120 and spanning 300 degrees leaves a gap from 60 to 120, centred at the
        // top, where the vertical stroke goes.
        painter.drawArc(QRectF(centre.x() - h, centre.y() - h, size, size), 120 * 16, 300 * 16);
        painter.drawLine(QPointF(centre.x(), centre.y() - h * 1.1),
                         QPointF(centre.x(), centre.y()));
        break;
    case Glyph::Play:
        // This is the only filled glyph; the others keep the empty brush set above.
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF({QPointF(centre.x() - h * 0.6, centre.y() - h),
                                       QPointF(centre.x() + h, centre.y()),
                                       QPointF(centre.x() - h * 0.6, centre.y() + h)}));
        break;
    case Glyph::None:
        break;
    }
}

void drawButton(QPainter& painter, const ButtonPicture& picture, const QSize& size) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The half-pixel inset centres the one-pixel outline on the outermost pixels, which keeps it
    // sharp and inside the picture.
    const QRectF face = QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    const bool large = picture.glyph != Glyph::None;
    fillFace(painter, face, picture.face, large ? 8 : 4);

    const QColor ink = picture.face == Face::Disabled ? QColor(140, 140, 140) : Qt::white;
    // A pressed button moves its glyph and text one pixel right and down, while the face stays in
    // place.
    const qreal shift = picture.face == Face::Pressed ? 1 : 0;
    const QString label = QString::fromUtf8(picture.label);
    if (large) {
        // For an 80 x 60 button the glyph is 19.2 pixels across and centred at y = 22.8, and the
        // label gets a 10-pixel font in a band from y = 37.2 to 55.2, so the two do not overlap.
        const qreal glyphSize = std::min(size.width(), size.height()) * 0.32;
        const QPointF centre(size.width() / 2.0 + shift, size.height() * 0.38 + shift);
        drawGlyph(painter, picture.glyph, centre, glyphSize, ink);
        painter.setFont(labelFont(std::max(9, size.height() / 6)));
        painter.setPen(ink);
        const QRectF text(shift, size.height() * 0.62 + shift, size.width(), size.height() * 0.3);
        painter.drawText(text, Qt::AlignCenter, label);
    } else {
        // The starting size is the height less 8, held between 9 and 12: a height of 18 gives 10,
        // and 24 gives 12. The width may then reduce it further.
        painter.setFont(fittingFont(label, size, std::max(9, std::min(12, size.height() - 8))));
        // A translucent brown copy, one pixel further right and down, forms a shadow; it has to be
        // drawn before the label so that the label lies on top. Disabled buttons go without it.
        if (picture.face != Face::Disabled) {
            painter.setPen(QColor(120, 60, 0, 160));
            painter.drawText(face.translated(shift + 1, shift + 1), Qt::AlignCenter, label);
        }
        painter.setPen(ink);
        painter.drawText(face.translated(shift, shift), Qt::AlignCenter, label);
    }
}

QPixmap drawIcon(int size) {
    QPixmap icon(size, size);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, size - 1.0, size - 1.0);
    QLinearGradient gradient(disc.topLeft(), disc.bottomRight());
    gradient.setColorAt(0.0, orangeLight);
    gradient.setColorAt(1.0, orangeDeep);
    // The outline grows with the icon but never drops below one pixel: 2 at size 64, 1 at size 16.
    painter.setPen(QPen(orangeDeep.darker(140), std::max(1.0, size / 32.0)));
    painter.setBrush(gradient);
    painter.drawEllipse(disc);
    // The platform's initial, a bold T.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The letter is laid out on a 32-unit grid and scaled. At size 64, s is 2, so the bar covers x
    // 16 to 48 and the stem x 28 to 36.
    const qreal s = size / 32.0;
    painter.drawRect(QRectF(8 * s, 8 * s, 16 * s, 4 * s));
    painter.drawRect(QRectF(14 * s, 8 * s, 4 * s, 17 * s));
    return icon;
}

} // namespace

// The size is raised to at least 1 x 1, because a QPixmap without an area is null and cannot be
// painted on. Callers therefore get a valid pixmap even for an empty size.
QPixmap bitmap(int id, const QSize& size) {
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    pixmap.fill(Qt::transparent);
    if (const ButtonPicture* picture = findPicture(id)) {
        QPainter painter(&pixmap);
        // Passes the pixmap's own size, which may be larger than the one requested.
        drawButton(painter, *picture, pixmap.size());
    }
    return pixmap;
}

QString bitmapLabel(int id) {
    const ButtonPicture* picture = findPicture(id);
    return picture ? QString::fromUtf8(picture->label) : QString();
}

// The three lines lie where x + y is 23, 11 and 35, which is 12 apart. Since 35 is 11 + 24, the
// short lines continue each other across tile borders and the stripes repeat without a seam; a
// change to `tile` or to the end points must keep this spacing.
QPixmap backgroundTile() {
    constexpr int tile = 24;
    QPixmap pixmap(tile, tile);
    pixmap.fill(QColor(252, 246, 232));
    QPainter painter(&pixmap);
    painter.setPen(QColor(244, 232, 206));
    painter.drawLine(0, tile - 1, tile - 1, 0);
    painter.drawLine(0, tile / 2 - 1, tile / 2 - 1, 0);
    painter.drawLine(tile / 2, tile - 1, tile - 1, tile / 2);
    return pixmap;
}

// Each size is painted separately, so small icons keep their minimum outline instead of being
// scaled down from a large one.
QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

QCursor wizardCursor() {
    constexpr int size = 32;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPolygonF arrow(
        {{1, 1}, {1, 20}, {6, 15.5}, {9.5, 23}, {12.5, 21.8}, {9, 14.5}, {15, 14.5}});
    painter.setPen(QPen(Qt::black, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient gradient(QPointF(1, 1), QPointF(12, 22));
    gradient.setColorAt(0.0, QColor(255, 236, 180));
    gradient.setColorAt(1.0, orangeDark);
    painter.setBrush(gradient);
    painter.drawPolygon(arrow);
    // Painting is ended before the pixmap is handed to QCursor, so no painter is still active on
    // it.
    painter.end();
    // The hot spot (1, 1) is the arrow's first corner, its tip; the two must move together.
    return QCursor(pixmap, 1, 1);
}

QPixmap gameImage(int gameCode, int size) {
    // Within this range the hues start at 20 and go up in steps of 36, so code 3 gets 128 and code
    // 9 gets 344, and no two codes share a hue.
    if (gameCode < 0 || gameCode > 9 || size <= 0)
        return QPixmap();
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Ten games, ten hues around the colour wheel.
    const QColor base = QColor::fromHsv((gameCode * 36 + 20) % 360, 170, 225);
    const QRectF tile(1, 1, size - 2.0, size - 2.0);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0.0, base.lighter(125));
    gradient.setColorAt(1.0, base.darker(125));
    painter.setPen(QPen(base.darker(160), 1));
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, size / 6.0, size / 6.0);

    // The star's number of rays changes with the code, so neighbouring games differ in shape
    // as well as in colour.
    QPainterPath star;
    const QPointF centre = tile.center();
    const qreal outer = size * 0.32;
    const qreal inner = size * 0.12;
    // Gives 4, 5 or 6 rays; code 7, for example, has 4 + 1 = 5.
    const int points = 4 + gameCode % 3;
    // Each ray takes two corners, an outer one at even i and an inner one at odd i.
    for (int i = 0; i < points * 2; ++i) {
        const qreal radius = i % 2 == 0 ? outer : inner;
        // Subtracting a quarter turn points the first ray straight up, since y grows downwards.
        // With 5 rays the corners are 36 degrees apart.
        const qreal angle = M_PI * i / points - M_PI / 2;
        const QPointF point(centre.x() + radius * std::cos(angle),
                            centre.y() + radius * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawPath(star);
    return pixmap;
}

} // namespace LauncherPictures

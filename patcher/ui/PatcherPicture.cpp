/*
 * Paints a vertical gradient with five glowing dots. Their positions are fractions of the size and
 * scale with it; their radii are in pixels and do not.
 */
#include "patcher/ui/PatcherPicture.h"

#include <QLinearGradient>
#include <QPainter>

QPixmap makePatcherPicture(const QSize& size) {
    QPixmap picture(size);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(24, 46, 110));
    sky.setColorAt(0.6, QColor(72, 118, 196));
    // Equal to bandColour in CPatcher_Main.cpp, so change both together.
    sky.setColorAt(1.0, QColor(222, 223, 231));
    painter.fillRect(picture.rect(), sky);

    // A few glimmers: the product's name in a picture.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF stars[] = {{0.30, 0.18}, {0.68, 0.30}, {0.45, 0.46}, {0.22, 0.62}, {0.74, 0.70}};
    int radius = 5;
    for (const QPointF& star : stars) {
        const QPointF centre(star.x() * size.width(), star.y() * size.height());
        painter.setBrush(QColor(255, 244, 200, 220));
        painter.drawEllipse(centre, radius, radius);
        painter.setBrush(QColor(255, 255, 255, 90));
        painter.drawEllipse(centre, radius * 2.2, radius * 2.2);
        // The radii run 5, 3, 4, 5, 3; the faint disc around a 5 pixel dot reaches 11.
        radius = radius == 5 ? 3 : radius + 1;
    }
    return picture;
}

/*
 * Paints a push button by hand, from back to front: rounded outline, gradient face, coloured
 * edges, focus frame and text. The enter and leave handlers keep the hover flag and ask for a
 * repaint; paintEvent combines it with the focus, pressed and default states to pick the colours.
 * The two static helpers turn a row of the face into a gradient step and a step into a colour.
 */
#include "patcher/ui/CGradientButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {

constexpr int stepCount = 64;
constexpr int cornerSize = 5;
// The system's 3-D edge, by which the face sits inside the outline.
constexpr int edgeWidth = 2;
constexpr int edgeHeight = 2;
constexpr int sideEdgeWidth = 3;
constexpr int topBottomEdgeWidth = 2;

struct EdgeColours {
    QColor left, right, top, bottom;
};

const EdgeColours warmEdges{QColor(250, 196, 88), QColor(251, 202, 106), QColor(252, 210, 121),
                            QColor(229, 151, 0)};
const EdgeColours coolEdges{QColor(153, 198, 252), QColor(162, 189, 252), QColor(162, 201, 255),
                            QColor(162, 201, 255)};

} // namespace

CGradientButton::CGradientButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAttribute(Qt::WA_Hover);
}

// Step 0 is white in all four looks. At step 63 a is 234, b is 240 and c is 243, so a plain button
// ends bluish at (234, 234, 243) and a hovered pressed one yellowish at (240, 240, 234).
QColor CGradientButton::stepColour(int step, bool hovered, bool pressedLook) {
    const int a = 255 - step / 3;
    const int b = 255 - step / 4;
    const int c = 255 - step / 5;
    if (!hovered)
        return pressedLook ? QColor(a, a, b) : QColor(a, a, c);
    return pressedLook ? QColor(b, b, a) : QColor(b, b, c);
}

// Spreads the steps over the face whatever its height: with 20 rows, row 10 gives 10 * 63 / 20 =
// 31 and the last row 59. The zero test guards the division.
int CGradientButton::stepForRow(int row, int height) {
    if (height <= 0)
        return 0;
    return std::min(row * (stepCount - 1) / height, stepCount - 1);
}

void CGradientButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void CGradientButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

void CGradientButton::drawEdges(QPainter& painter, const QRect& face, bool warm) const {
    const EdgeColours& colours = warm ? warmEdges : coolEdges;
    painter.fillRect(QRect(face.left(), face.top(), sideEdgeWidth, face.height()), colours.left);
    painter.fillRect(
        QRect(face.right() - sideEdgeWidth + 1, face.top(), sideEdgeWidth, face.height()),
        colours.right);
    // Drawn after the sides, so the top and bottom colours own the corners. The + 1 below is there
    // because QRect::bottom() is the last row inside, not the one past it.
    painter.fillRect(QRect(face.left(), face.top(), face.width(), topBottomEdgeWidth), colours.top);
    painter.fillRect(QRect(face.left(), face.bottom() - topBottomEdgeWidth + 1, face.width(),
                           topBottomEdgeWidth),
                     colours.bottom);
}

void CGradientButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outline = rect();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    // A one pixel pen draws past the rectangle's right and bottom by a pixel, so the size is
    // reduced to keep the line inside the widget.
    painter.drawRoundedRect(outline.adjusted(0, 0, -1, -1), cornerSize / 2.0, cornerSize / 2.0);

    const bool focused = hasFocus();
    // Focus alone gives the pressed gradient, but only isDown() shifts the text below.
    const bool pressedLook = focused || isDown() || isDefault();
    // The inset leaves the outline and a ring of white visible: a 100 x 30 button has a 96 x 26
    // face.
    const QRect face = outline.adjusted(edgeWidth, edgeHeight, -edgeWidth, -edgeHeight);

    for (int row = 0; row < face.height(); ++row) {
        const QColor colour = stepColour(stepForRow(row, face.height()), m_hovered, pressedLook);
        painter.fillRect(QRect(face.left(), face.top() + row, face.width(), 1), colour);
    }

    if (m_hovered || focused) {
        // Inside this branch the last argument comes down to m_hovered: warm edges under the
        // mouse, cool ones for focus alone.
        drawEdges(painter, face, !focused || m_hovered);
        if (focused && !m_hovered) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = face.adjusted(sideEdgeWidth, topBottomEdgeWidth, -sideEdgeWidth,
                                        -topBottomEdgeWidth);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }

    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    // The text moves one pixel right and down while the button is held.
    const QRect textRect = isDown() ? face.translated(1, 1) : face;
    painter.drawText(textRect, Qt::AlignCenter, text().left(259));
}

/*
 * Draws a hint window whose outline serves both as the window mask and as the painted picture, so
 * the two agree. Create sets the size and mask, Show places the balloon and starts the timer, and
 * Follow moves it again after its owner has moved. The timer, a key and a mouse press all end in
 * hideNow.
 */
#include "launcher/ui/CBalloonTip.h"

#include "launcher/ui/DialogFont.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int tailHeight = 10;
constexpr int cornerSize = 5;
constexpr int textLeftRight = 10;
constexpr int textTop = 20;
constexpr int textBottom = 10;

QPainterPath outline(const QSize& size) {
    QPainterPath box;
    // The box starts 10 pixels down; the strip above it belongs to the tail.
    box.addRoundedRect(QRectF(0, tailHeight, size.width(), size.height() - tailHeight), cornerSize,
                       cornerSize);
    QPainterPath tail;
    tail.moveTo(20, 0);
    // The tail reaches one pixel into the box, so that united joins them into a single outline.
    tail.lineTo(25, tailHeight + 1);
    tail.lineTo(15, tailHeight + 1);
    tail.closeSubpath();
    return box.united(tail);
}

} // namespace

CBalloonTip::CBalloonTip(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFont(songFont(12));
    setAccessibleName(QString::fromUtf8("提示"));
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_hideTimer, &QTimer::timeout, this, &CBalloonTip::hideNow);
    Create(owner);
}

void CBalloonTip::Create(QWidget* owner, int width, int height) {
    // setParent without flags would drop the tooltip flags and turn the balloon into an ordinary
    // child, so the present flags are passed on.
    if (owner != parentWidget())
        setParent(owner, windowFlags());
    resize(width, height);
    setMask(shape(size()));
}

QRegion CBalloonTip::shape(const QSize& size) {
    return QRegion(outline(size).toFillPolygon().toPolygon());
}

void CBalloonTip::Show(QWidget* anchor, const QString& text, const QColor& textColour) {
    m_anchor = anchor;
    m_text = text;
    m_textColour = textColour;
    setAccessibleDescription(text);
    if (anchor)
        move(anchor->mapToGlobal(QPoint(0, anchor->height())) + QPoint(10, 5));
    show();
    raise();
    update();
    // Starting a running timer begins the six seconds anew, so a second Show is not cut short by
    // the first.
    m_hideTimer.start(hideAfterMs);
}

void CBalloonTip::Follow() {
    // The QPointer turns null once the anchor is destroyed, and it is null before the first Show.
    if (!m_anchor)
        return;
    const QPoint topRight = m_anchor->mapToGlobal(QPoint(m_anchor->width(), 0));
    // For an anchor 20 high and a balloon 80 high the offset is (20 - 80) / 2 + 10 = -20 from the
    // anchor's top.
    move(topRight.x() + 10, topRight.y() + (m_anchor->height() - height()) / 2 + 10);
}

QRect CBalloonTip::textRect() const {
    // At 180 by 80 this leaves 160 by 50 pixels for the text.
    return QRect(textLeftRight, textTop, width() - 2 * textLeftRight,
                 height() - textTop - textBottom);
}

bool CBalloonTip::textFitsOnOneLine() const {
    return fontMetrics().horizontalAdvance(m_text) <= textRect().width();
}

void CBalloonTip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline(size());
    painter.fillPath(path, m_fill);
    // The frame runs along the inside of the window's shape, so that none of it is cut off.
    painter.setPen(QPen(m_frame, 1));
    painter.drawPath(outline(size() - QSize(1, 1)).translated(0.5, 0.5));
    painter.setPen(m_textColour);
    const int flags = textFitsOnOneLine() ? Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine
                                          : Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    painter.drawText(textRect(), flags, m_text);
}

void CBalloonTip::keyPressEvent(QKeyEvent*) {
    hideNow();
}

void CBalloonTip::mousePressEvent(QMouseEvent*) {
    hideNow();
}

void CBalloonTip::hideNow() {
    m_hideTimer.stop();
    hide();
}

#pragma once

#include <QColor>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

// A hint window shaped as a rounded box with a tail pointing up-left at a control. It never
// takes the focus and hides itself six seconds after it was shown, or on a key or mouse press.
class CBalloonTip : public QWidget {
    Q_OBJECT

public:
    static constexpr int hideAfterMs = 6000;

    explicit CBalloonTip(QWidget* owner = nullptr);

    // Sizes the balloon and gives it its shape.
    void Create(QWidget* owner, int width = 180, int height = 80);
    // Points the balloon at `anchor` (10 pixels right of its left edge, 5 below its bottom),
    // shows it and starts (or restarts) the six-second timer.
    void Show(QWidget* anchor, const QString& text, const QColor& textColour = Qt::black);
    // After the owner moved: 10 pixels right of the anchor's right edge, vertically centred
    // on the anchor and 10 pixels lower.
    void Follow();

    QString text() const { return m_text; }
    QWidget* anchor() const { return m_anchor; }
    QColor fillColour() const { return m_fill; }
    bool textFitsOnOneLine() const;
    const QTimer& hideTimer() const { return m_hideTimer; }
    static QRegion shape(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect textRect() const;
    void hideNow();

    QString m_text;
    QPointer<QWidget> m_anchor;
    QColor m_fill{249, 254, 188};
    QColor m_frame{Qt::black};
    QColor m_textColour{Qt::black};
    QTimer m_hideTimer;
};

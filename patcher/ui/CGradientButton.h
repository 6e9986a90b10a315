#pragma once

#include <QColor>
#include <QPushButton>

// The push button with a vertical gradient face and coloured edges while hovered or focused.
class CGradientButton : public QPushButton {
    Q_OBJECT

public:
    explicit CGradientButton(const QString& text, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }

    // The face has 64 colour steps from top to bottom; these give a step's colour and the
    // step of a pixel row.
    static QColor stepColour(int step, bool hovered, bool pressedLook);
    static int stepForRow(int row, int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void drawEdges(class QPainter& painter, const QRect& face, bool warm) const;

    bool m_hovered = false;
};

#pragma once

#include <QFont>
#include <QRect>

// Dialog templates keep their dialog-unit geometry; this turns it into pixels from the
// dialog font's average character width (/ 4) and height (/ 8), as Windows does.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& dialogFont);
    // From the font's average character width and height in pixels.
    DialogUnits(int baseWidth, int baseHeight) : m_baseWidth(baseWidth), m_baseHeight(baseHeight) {}
    int x(int units) const;
    int y(int units) const;
    QRect rect(int left, int top, int width, int height) const;

private:
    int m_baseWidth;
    int m_baseHeight;
};

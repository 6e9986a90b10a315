#include "platform/ui/DialogUnits.h"

#include <QFontMetrics>

#include <cstdint>

namespace {

// units * base / divisor, rounded half away from zero like MulDiv.
int mulDiv(int units, int base, int divisor) {
    const std::int64_t product = static_cast<std::int64_t>(units) * base;
    const std::int64_t half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor : (product - half) / divisor);
}

int averageCharWidth(const QFontMetrics& metrics) {
    // Windows averages the 52 Latin letters and rounds the result to the nearest pixel.
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return (width / 26 + 1) / 2;
}

} // namespace

DialogUnits::DialogUnits(const QFont& dialogFont) {
    const QFontMetrics metrics(dialogFont);
    m_baseWidth = averageCharWidth(metrics);
    m_baseHeight = metrics.height();
}

int DialogUnits::x(int units) const {
    return mulDiv(units, m_baseWidth, 4);
}

int DialogUnits::y(int units) const {
    return mulDiv(units, m_baseHeight, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    return QRect(x(left), y(top), x(width), y(height));
}

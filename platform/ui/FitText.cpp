/*
 * Fits a status line into a pixel width: unchanged if it fits, else with the name's middle elided,
 * else with its end cut.
 */
#include "platform/ui/FitText.h"

QString fitText(const QString& text, const QString& name, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const qsizetype at = name.isEmpty() ? -1 : text.indexOf(name);
    if (at >= 0) {
        const QString before = text.left(at);
        const QString after = text.mid(at + name.size());
        const int room =
            width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        // With width 200 and 150 taken around the name, 50 is left; zero or negative room falls
        // through.
        if (room > metrics.horizontalAdvance(QChar(0x2026)))
            return before + metrics.elidedText(name, Qt::ElideMiddle, room) + after;
    }
    return metrics.elidedText(text, Qt::ElideRight, width);
}

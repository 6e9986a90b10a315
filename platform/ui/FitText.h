#pragma once

#include <QFontMetrics>
#include <QString>

// A status text that must fit a fixed-width line: when `text` is wider than `width`, the
// first occurrence of `name` (a file name) is shortened in its middle until the whole fits,
// so the figures around it (byte counts, percent) always show. Without a name in the text,
// or when even an empty name would not fit, the end of the text is elided instead.
QString fitText(const QString& text, const QString& name, const QFontMetrics& metrics, int width);

#pragma once

#include <QPixmap>
#include <QSize>

// The picture at the left of the patcher's window, drawn rather than shipped.
QPixmap makePatcherPicture(const QSize& size);

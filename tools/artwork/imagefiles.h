#pragma once

#include <QImage>
#include <QString>
#include <QVector>

enum class PngLayout { Rgba, Rgb, RgbInterlaced };

// 8 bits per channel, as Qt's writer cannot interlace. Returns false (with a
// message in *error) when the file cannot be written.
bool writePng(const QImage &image, const QString &path, PngLayout layout, QString *error);

// PNG bytes in memory, for icon entries.
QByteArray encodePng(const QImage &image, PngLayout layout);

// A Windows icon holding every image: 32-bit DIB entries below 256 pixels and a PNG
// entry for 256, the usual split. Qt's writer stores a single image only.
bool writeIco(const QVector<QImage> &images, const QString &path, QString *error);

#include "backgroundpicture.h"

#include <QPainter>
#include <QPointF>

BackgroundPicture::Sources BackgroundPicture::read()
{
    Sources sources;
    sources.texture = QImage(QStringLiteral(":/resources/png/OrvaneBackgroundEmpty.png"));
    // Converted in place, as QPixmap converts a picture with alpha when it takes it.
    sources.design = QImage(QStringLiteral(":/resources/png/LevmarkBackground.png"))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return sources;
}

void BackgroundPicture::readAhead()
{
    ahead = std::async(std::launch::async, &BackgroundPicture::read);
}

QImage BackgroundPicture::compose(const QSize &size)
{
    Sources sources = ahead.valid() ? ahead.get() : read();
    // Each source is let go as soon as it is scaled, so that no more than the result and
    // one source are held at a time.
    QImage picture = sources.texture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    sources.texture = QImage();
    const QImage design = sources.design.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    sources.design = QImage();
    // The same blend the window's own painter gave when it drew the two in turn.
    QPainter painter(&picture);
    const int x = (size.width() - design.width()) / 2;
    const int y = (size.height() - design.height()) / 2;
    painter.drawImage(QPointF(x, y), design);
    return picture;
}

#include "dialsprites.h"

#include <QPainter>

#include <cstring>

SpriteCapture::SpriteCapture(const QSize &size, qint64 budget)
    : image(size, QImage::Format_ARGB32_Premultiplied)
    , budget(budget)
{
    image.fill(Qt::transparent);
}

void SpriteCapture::take(const QPainter &painter, const QRectF &bounds, DialSprites &into)
{
    // Antialiasing reaches a pixel beyond the outline.
    constexpr int Margin = 2;
    // Bounded to the canvas before it becomes whole pixels: absurd properties put an
    // element far beyond the range of int.
    const QRectF canvas = QRectF(image.rect()).adjusted(-Margin, -Margin, Margin, Margin);
    const QRectF onCanvas = painter.transform().mapRect(bounds) & canvas;
    const QRect area = onCanvas.toAlignedRect().adjusted(-Margin, -Margin, Margin, Margin) & image.rect();
    if (area.isEmpty())
        return;
    // Only the pixels the element touched are copied at every paint.
    int left = area.right() + 1;
    int right = area.left() - 1;
    int top = area.bottom() + 1;
    int bottom = area.top() - 1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (line[x] != 0) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = y;
            }
        }
    }
    const QRect inked(QPoint(left, top), QPoint(right, bottom));
    if (!inked.isEmpty()) {
        taken += qint64(inked.width()) * inked.height();
        if (!overBudget())
            into.append(DialSprite{inked.topLeft(), image.copy(inked)});
    }
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::memset(image.scanLine(y) + area.left() * 4, 0, size_t(area.width()) * 4);
}

SpriteBlitter::SpriteBlitter(QPainter &painter, const QRegion &exposed)
    : painter(painter)
    , exposed(exposed)
{
    painter.save();
    painter.resetTransform();
}

SpriteBlitter::~SpriteBlitter()
{
    painter.restore();
}

void SpriteBlitter::draw(const DialSprites &sprites)
{
    for (const DialSprite &sprite : sprites) {
        if (exposed.intersects(QRect(sprite.at, sprite.image.size())))
            painter.drawImage(sprite.at, sprite.image);
    }
}

#pragma once

#include <QImage>
#include <QRegion>
#include <QPoint>
#include <QVector>

class QPainter;
class QRectF;

// A piece of a picture drawn once: its pixels and where they go, in widget pixels.
struct DialSprite
{
    QPoint at;
    QImage image;
};

using DialSprites = QVector<DialSprite>;

// Elements of a widget's picture are drawn one at a time onto a clear canvas the size
// of the widget, with the painter set up exactly as for the widget, and each is taken
// away as a sprite. Copied onto the widget in the same order, the sprites give the very
// pixels that drawing the elements there gives: each sprite holds one element, blended
// over what lies beneath as the element itself would be.
class SpriteCapture
{
public:
    // Sprites beyond `budget` pixels in all are not kept.
    SpriteCapture(const QSize &size, qint64 budget);

    QImage &canvas() { return image; }

    // Takes what the last element drew inside `bounds` (in the painter's current
    // coordinates, with room for pen and antialiasing added here) and clears it.
    void take(const QPainter &painter, const QRectF &bounds, DialSprites &into);

    // Sprites that cover the widget many times over cost more to copy than to draw.
    bool overBudget() const { return taken > budget; }

private:
    QImage image;
    qint64 budget;
    qint64 taken = 0;
};

// Copies sprites in order, in widget pixels: the painter's own transformation is set
// aside for as long as this lives. Only sprites that meet the exposed area are copied:
// the paint is clipped to it, and a clock's second repaints a small part of its face.
class SpriteBlitter
{
public:
    SpriteBlitter(QPainter &painter, const QRegion &exposed);
    ~SpriteBlitter();
    SpriteBlitter(const SpriteBlitter &) = delete;
    SpriteBlitter &operator=(const SpriteBlitter &) = delete;

    void draw(const DialSprites &sprites);

private:
    QPainter &painter;
    const QRegion &exposed;
};

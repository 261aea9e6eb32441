#include "meterpainting.h"

#include "meterscale.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

bool MeterLook::operator==(const MeterLook &other) const
{
    return minColor == other.minColor && maxColor == other.maxColor
           && minBackgroundColor == other.minBackgroundColor && maxBackgroundColor == other.maxBackgroundColor
           && gradientBackground == other.gradientBackground && gradientBar == other.gradientBar;
}

namespace {

// Rows first..last inclusive, full width, clipped to the meter; an inverted range
// draws nothing.
void fillRows(QPainter &painter, const QSize &size, qint64 first, qint64 last, const QBrush &brush)
{
    first = qMax<qint64>(first, 0);
    last = qMin<qint64>(last, size.height() - 1);
    if (last < first)
        return;
    painter.fillRect(QRect(0, int(first), size.width(), int(last - first + 1)), brush);
}

qint64 halfOf(const QSize &size)
{
    return truncToInt(size.height() * 0.5 + 0.5);
}

// Stop 0 at the middle row, stop 1 at the top edge, padded below the middle.
QLinearGradient rowGradient(const QSize &size, const QColor &bottom, const QColor &top)
{
    QLinearGradient gradient(0, halfOf(size), 0, 0);
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    return gradient;
}

void beginFills(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
}

void paintBackground(QPainter &painter, const MeterLook &look, const QSize &size, qint64 zero,
                     const QImage &picture)
{
    if (!picture.isNull())
        painter.drawImage(0, 0, picture);

    const qint64 h = size.height();
    const qint64 half = halfOf(size);
    if (look.gradientBackground) {
        fillRows(painter, size, half, 2 * half - 1, look.minBackgroundColor);
        fillRows(painter, size, 0, half - 1,
                 rowGradient(size, look.minBackgroundColor, look.maxBackgroundColor));
    } else {
        fillRows(painter, size, h - zero, h - 1, look.minBackgroundColor);
        fillRows(painter, size, 0, h - zero - 1, look.maxBackgroundColor);
    }
}

// The rows of a gradient bar: a solid part up to two rows above the middle, and the
// gradient part above the middle, drawn after it.
struct GradientBarRows
{
    qint64 solidFirst;
    qint64 gradientFirst;
    qint64 gradientLast;
};

GradientBarRows gradientBarRows(const QSize &size, qint64 bar)
{
    const qint64 h = size.height();
    const qint64 half = halfOf(size);
    GradientBarRows rows;
    rows.solidFirst = h - qMin(bar, half + 2);
    rows.gradientFirst = 2 * half - bar;
    rows.gradientLast = bar > half ? half - 1 : rows.gradientFirst - 1;
    return rows;
}

} // namespace

void paintMeterFills(QPainter &painter, const MeterLook &look, const QSize &size, qint64 bar, qint64 zero,
                     const QImage &picture)
{
    beginFills(painter);
    paintBackground(painter, look, size, zero, picture);

    const qint64 h = size.height();
    if (look.gradientBar) {
        const GradientBarRows rows = gradientBarRows(size, bar);
        fillRows(painter, size, rows.solidFirst, h - 1, look.minColor);
        fillRows(painter, size, rows.gradientFirst, rows.gradientLast,
                 rowGradient(size, look.minColor, look.maxColor));
    } else if (bar > zero) {
        fillRows(painter, size, h - zero, h - 1, look.minColor);
        fillRows(painter, size, h - bar, h - zero - 1, look.maxColor);
    } else {
        fillRows(painter, size, h - bar, h - 1, look.minColor);
    }
}

int meterRowFills(const MeterLook &look, const QSize &size, qint64 bar, qint64 row)
{
    const qint64 h = size.height();
    if (!look.gradientBar)
        return row >= h - bar ? 1 : 0;
    const GradientBarRows rows = gradientBarRows(size, bar);
    const bool solid = row >= rows.solidFirst;
    const bool graded = row >= rows.gradientFirst && row <= rows.gradientLast;
    return (solid ? 1 : 0) | (graded ? 2 : 0);
}

QPair<int, int> meterRowsBetween(const MeterLook &look, const QSize &size, qint64 barA, qint64 barB)
{
    const qint64 h = size.height();
    qint64 first = h;
    qint64 last = -1;
    // Rows in [from, to) differ.
    auto differ = [&](qint64 from, qint64 to) {
        from = qMax<qint64>(from, 0);
        to = qMin(to, h);
        if (from < to) {
            first = qMin(first, from);
            last = qMax(last, to - 1);
        }
    };
    if (!look.gradientBar) {
        differ(qMin(h - barA, h - barB), qMax(h - barA, h - barB));
    } else {
        const GradientBarRows a = gradientBarRows(size, barA);
        const GradientBarRows b = gradientBarRows(size, barB);
        differ(qMin(a.solidFirst, b.solidFirst), qMax(a.solidFirst, b.solidFirst));
        const bool aGraded = a.gradientFirst <= a.gradientLast;
        const bool bGraded = b.gradientFirst <= b.gradientLast;
        if (aGraded && bGraded) {
            differ(qMin(a.gradientFirst, b.gradientFirst), qMax(a.gradientFirst, b.gradientFirst));
            differ(qMin(a.gradientLast, b.gradientLast) + 1, qMax(a.gradientLast, b.gradientLast) + 1);
        } else if (aGraded) {
            differ(a.gradientFirst, a.gradientLast + 1);
        } else if (bGraded) {
            differ(b.gradientFirst, b.gradientLast + 1);
        }
    }
    return {int(first), int(last)};
}

bool MeterStrips::canKeep(const MeterLook &look)
{
    return look.minBackgroundColor.alpha() == 255 && look.maxBackgroundColor.alpha() == 255;
}

void MeterStrips::build(const MeterLook &look, const QSize &size, int zero)
{
    builtLook = look;
    builtSize = size;
    builtZero = zero;
    ++buildCount;

    const qint64 h = size.height();
    // Opaque throughout, so a paint copies rows without blending.
    QImage background(size, QImage::Format_RGB32);
    {
        QPainter painter(&background);
        beginFills(painter);
        paintBackground(painter, look, size, zero, QImage());
    }
    // Each strip holds, in every row, what that row shows when the fills that reach it
    // are drawn over it in the usual order; rows a fill can never reach are unused.
    auto over = [&](const QImage &below, auto fills) {
        QImage strip = below.copy();
        QPainter painter(&strip);
        beginFills(painter);
        fills(painter);
        return strip;
    };
    strips[0] = background;
    if (look.gradientBar) {
        const QLinearGradient gradient = rowGradient(size, look.minColor, look.maxColor);
        auto solid = [&](QPainter &p) { fillRows(p, size, 0, h - 1, look.minColor); };
        auto graded = [&](QPainter &p) { fillRows(p, size, 0, halfOf(size) - 1, gradient); };
        strips[1] = over(background, solid);
        strips[2] = over(background, graded);
        strips[3] = over(strips[1], graded);
    } else {
        strips[1] = over(background, [&](QPainter &p) {
            fillRows(p, size, h - qint64(zero), h - 1, look.minColor);
            fillRows(p, size, 0, h - qint64(zero) - 1, look.maxColor);
        });
        strips[2] = QImage();
        strips[3] = QImage();
    }
}

void MeterStrips::paint(QPainter &painter, const MeterLook &look, const QSize &size, int bar, int zero,
                        const QRect &exposed)
{
    if (size.isEmpty())
        return;
    // The 0 dB point matters to a solid background and a two-colour bar only.
    const bool zeroShows = !look.gradientBackground || !look.gradientBar;
    if (buildCount == 0 || size != builtSize || (zeroShows && zero != builtZero) || look != builtLook)
        build(look, size, zero);

    const qint64 h = size.height();
    const GradientBarRows rows = gradientBarRows(size, bar);
    auto stripOf = [&](qint64 row) { return meterRowFills(look, size, bar, row); };
    // The rows where the strip changes cut the meter into ranges, top down.
    qint64 cuts[6] = {0, h, h, h, h, h};
    int count = 2;
    auto cut = [&](qint64 row) {
        if (row > 0 && row < h)
            cuts[count++] = row;
    };
    if (look.gradientBar) {
        cut(rows.solidFirst);
        cut(rows.gradientFirst);
        cut(rows.gradientLast + 1);
    } else {
        cut(h - bar);
    }
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j)
            std::swap(cuts[j - 1], cuts[j]);
    }
    count = int(std::unique(cuts, cuts + count) - cuts);

    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i + 1 < count; ++i) {
        const qint64 first = cuts[i];
        const int strip = stripOf(first);
        // Neighbouring ranges from the same strip go in one copy.
        while (i + 2 < count && stripOf(cuts[i + 1]) == strip)
            ++i;
        // A tick exposes a row or two: the copies the clip would discard are not made.
        const QRect range = QRect(0, int(first), size.width(), int(cuts[i + 1] - first)) & exposed;
        if (!range.isEmpty())
            painter.drawImage(range, strips[strip], range);
    }
}

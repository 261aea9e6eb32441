#pragma once

#include <QColor>
#include <QImage>
#include <QPair>
#include <QSize>

class QPainter;

// What a meter's picture is made of, apart from its heights.
struct MeterLook
{
    QColor minColor;
    QColor maxColor;
    QColor minBackgroundColor;
    QColor maxBackgroundColor;
    bool gradientBackground = true;
    bool gradientBar = false;

    bool operator==(const MeterLook &other) const;
    bool operator!=(const MeterLook &other) const { return !(*this == other); }
};

// The meter drawn as its fills: picture, background, bar. Rows are 64-bit because a
// near-degenerate scale can put the 0 dB point at the ends of int.
void paintMeterFills(QPainter &painter, const MeterLook &look, const QSize &size, qint64 bar, qint64 zero,
                     const QImage &picture = QImage());

// Which of the bar's fills cover a row: bit 0 the solid (or two-colour) part, bit 1 the
// gradient part. The background lies under every row.
int meterRowFills(const MeterLook &look, const QSize &size, qint64 bar, qint64 row);

// The rows, top and bottom inclusive, whose fills differ between two bar heights; an
// empty pair (first > last) when none do.
QPair<int, int> meterRowsBetween(const MeterLook &look, const QSize &size, qint64 barA, qint64 barB);

// The meter's picture for every bar height, kept as whole-size images of each way a
// row can be filled; a paint copies the rows the bar needs from them. Built with
// paintMeterFills, so each row is the very pixels it would have drawn.
class MeterStrips
{
public:
    // Only an opaque background can be kept: anything translucent shows what lies
    // beneath the meter, which is not known in advance.
    static bool canKeep(const MeterLook &look);

    // Draws the rows of the meter within exposed at this bar height; rebuilds the
    // images first when the size, the 0 dB point or the look differ from what they
    // were built for.
    void paint(QPainter &painter, const MeterLook &look, const QSize &size, int bar, int zero,
               const QRect &exposed);

    // How often the images were built, for tests.
    int builds() const { return buildCount; }

private:
    void build(const MeterLook &look, const QSize &size, int zero);

    MeterLook builtLook;
    QSize builtSize;
    int builtZero = 0;
    // Background only; background with the solid part of the bar over every row; with
    // the gradient part; with both (gradient bar). Two-colour bar: background, and the
    // full bar in strips[1].
    QImage strips[4];
    int buildCount = 0;
};

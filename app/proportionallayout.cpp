/*
 * Maps the fixed design onto a window: placeDesign works out offset and scale once, and the other
 * two functions apply them to rectangles and font sizes.
 */
#include "proportionallayout.h"

#include "meterscale.h"

DesignPlacement placeDesign(const QSize &window)
{
    using namespace DesignSize;
    const int w = window.width();
    const int h = window.height();
    DesignPlacement placement;
    if (w <= 0 || h <= 0)
        return placement;

    const double ratio = double(Width) / double(Height);
    // A wider window is bound by its height: 1920 x 1080 gives a design width of 1836, an xOffset
    // of 42 and a scale of about 1.862.
    if (double(w) / double(h) >= ratio) {
        const int designWidth = h * Width / Height;
        placement.xOffset = (w - designWidth) / 2;
        placement.scale = float((double(designWidth) / Width + double(h) / Height) / 2.0);
    } else {
        const int designHeight = w * Height / Width;
        placement.yOffset = (h - designHeight) / 2;
        placement.scale = float((double(w) / Width + double(designHeight) / Height) / 2.0);
    }
    return placement;
}

QRect placeRect(const QRect &design, const DesignPlacement &p)
{
    // Position and size are converted separately, so edges that meet in the design may end a pixel
    // apart.
    return QRect(p.xOffset + truncToInt(design.x() * p.scale),
                 p.yOffset + truncToInt(design.y() * p.scale),
                 truncToInt(design.width() * p.scale),
                 truncToInt(design.height() * p.scale));
}

int placePointSize(int designPointSize, const DesignPlacement &p)
{
    return truncToInt(p.scale * designPointSize);
}

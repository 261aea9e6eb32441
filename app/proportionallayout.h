#pragma once

#include <QRect>
#include <QSize>

// Where the 986 x 580 design lands in a window of any size: the largest copy of
// the design's proportions that fits, centred.
struct DesignPlacement
{
    int xOffset = 0;
    int yOffset = 0;
    float scale = 1.0f; // single precision, so sizes match the design exactly

    bool operator==(const DesignPlacement &o) const
    {
        return xOffset == o.xOffset && yOffset == o.yOffset && scale == o.scale;
    }
};

namespace DesignSize {
constexpr int Width = 986;
constexpr int Height = 580;
constexpr int CaptionPointSize = 15;
constexpr int FooterPointSize = 11;
constexpr int TimePointSize = 40;
constexpr int DatePointSize = 24;
} // namespace DesignSize

DesignPlacement placeDesign(const QSize &window);
QRect placeRect(const QRect &design, const DesignPlacement &placement);
int placePointSize(int designPointSize, const DesignPlacement &placement);

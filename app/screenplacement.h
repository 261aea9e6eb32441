#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

// Index of the screen a window stands on, judged by its frame's left edge against
// each screen's available area, in screen order. A maximized window's frame starts
// a few pixels left of its screen, hence the allowance.
int screenIndexForWindow(int frameX, bool maximized, const QList<QRect> &availableGeometries);

// Where a window belongs inside a screen's available area. geometry is the window
// without its frame, frame the title bar and borders around it. A window too large
// for the area shrinks to the largest size of the design's proportions that fits
// (the layout shows nothing more at any other shape); one that reaches past the
// area's edges moves inside. A window that fits is left where it is.
QRect fitToScreen(const QRect &geometry, const QMargins &frame, const QRect &available);

#pragma once

#include <QList>
#include <QRect>

// Index of the screen a window stands on, judged by its frame's left edge against
// each screen's available area, in screen order. A maximized window's frame starts
// a few pixels left of its screen, hence the allowance.
int screenIndexForWindow(int frameX, bool maximized, const QList<QRect> &availableGeometries);

#pragma once

#include <QImage>

// 256 x 256: a dark grey eight-toothed gear on a transparent ground.
QImage drawGear();

// 200 x 200: a nine-pin D-sub plug with its cable.
QImage drawSerialPlug();

// The application icon at one size; the smallest sizes are drawn on the pixel grid.
QImage drawIcon(int size);
